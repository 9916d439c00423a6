#include "platform/linux/posix_processes.hpp"

#include <glib.h>
#include <unistd.h>

#include <memory>

namespace nimbrel::platform::linux_backend {
namespace {

std::vector<gchar*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<gchar*> argv;
    argv.push_back(const_cast<gchar*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

std::optional<ProcessOutput> PosixProcesses::run(const std::string& program, const std::vector<std::string>& args) {
    auto argv = make_argv(program, args);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    gboolean ok = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                               &status, &error);
    if (!ok) {
        if (error != nullptr) g_error_free(error);
        return std::nullopt;
    }
    ProcessOutput result;
    result.out = out != nullptr ? out : "";
    result.err = err != nullptr ? err : "";
    g_free(out);
    g_free(err);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool PosixProcesses::spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    auto argv = make_argv(program, args);
    GError* error = nullptr;
    gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
                                nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return ok != FALSE;
}

bool PosixProcesses::spawn_in_new_session(const std::string& program, const std::vector<std::string>& args) {
    auto argv = make_argv(program, args);
    GError* error = nullptr;
    // GLib closes every descriptor but the three standard ones in the child; those go to
    // /dev/null, so nothing of this process (pipes of whoever started it, sockets) stays open.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr, flags, [](gpointer) { (void)::setsid(); }, nullptr,
                                nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return ok != FALSE;
}

int PosixProcesses::current_pid() const { return static_cast<int>(::getpid()); }

}  // namespace nimbrel::platform::linux_backend
