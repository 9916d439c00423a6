#pragma once
// A private session bus for this test process with the stand-in Secret Service on it
// (tests/account/secret_service_standin.cpp, named by NIMBREL_SECRET_SERVICE_STANDIN). GDBus and
// libsecret keep the session bus they first reached for the life of the process, so the bus is
// made once, on first use and before anything of the test talks to a bus; each test then starts
// the stand-in from the state it needs with reset() and reads what the keyring was asked with
// calls().
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::test {

class PrivateSecretService {
public:
    // The process's one instance; error() tells why it could not be made.
    static PrivateSecretService& get() {
        static PrivateSecretService instance;
        return instance;
    }

    const std::string& error() const { return error_; }

    void reset(const std::string& state) { drop(call("Reset", g_variant_new("(s)", state.c_str()))); }
    void lock_all() { drop(call("Lock", nullptr)); }

    std::vector<std::string> calls() {
        std::vector<std::string> out;
        GVariant* reply = call("Calls", nullptr);
        if (!reply) return out;
        GVariantIter* iter = nullptr;
        const gchar* line = nullptr;
        g_variant_get(reply, "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &line)) out.emplace_back(line);
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return out;
    }

    // The calls that may ask the user something: an unlock of something, a new collection, a
    // prompt shown (an unlock of nothing, which a search that may unlock sends, asks nothing).
    std::vector<std::string> questions() {
        std::vector<std::string> out;
        for (auto& line : calls()) {
            if (line.rfind("Unlock ", 0) == 0 || line.rfind("CreateCollection", 0) == 0 || line.rfind("Prompt", 0) == 0) {
                out.push_back(line.substr(0, line.find(' ')));
            }
        }
        return out;
    }

    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

private:
    PrivateSecretService() {
        const char* standin = std::getenv("NIMBREL_SECRET_SERVICE_STANDIN");
#ifdef NIMBREL_SECRET_SERVICE_STANDIN
        if (!standin) standin = NIMBREL_SECRET_SERVICE_STANDIN;
#endif
        if (!standin) {
            error_ = "no stand-in Secret Service was built";
            return;
        }
        char pattern[] = "/tmp/nimbrel-secret-bus-XXXXXX";
        if (!mkdtemp(pattern)) {
            error_ = "no folder for the bus";
            return;
        }
        dir_ = pattern;
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:abstract="
            << dir_.string()
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        // Both run as long as this process: they end with it, also when it is killed.
        int out[2];
        if (pipe(out) != 0) {
            error_ = "no pipe";
            return;
        }
        bus_pid_ = start_child({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                                "--print-address=1"},
                               out[1]);
        close(out[1]);
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (bus_pid_ <= 0 || line.empty()) {
            error_ = "dbus-daemon did not start";
            return;
        }
        address_ = line;
        // The daemon has read its configuration and listens on an abstract socket (named after the
        // folder): the folder can go now, as the test binary ends without destructors.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        standin_pid_ = start_child({standin}, -1);
        if (standin_pid_ <= 0) {
            error_ = std::string("cannot start ") + standin;
            return;
        }
        GError* err = nullptr;
        control_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!control_) {
            error_ = err ? err->message : "no connection to the private bus";
            if (err) g_error_free(err);
            return;
        }
        for (int i = 0; i < 100; ++i) {
            GVariant* reply = g_dbus_connection_call_sync(control_, "org.freedesktop.secrets", "/org/nimbrel/SecretStandIn",
                                                          "org.nimbrel.SecretStandIn", "Calls", nullptr, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "the stand-in Secret Service did not answer";
    }

    ~PrivateSecretService() {
        if (control_) g_object_unref(control_);
        for (pid_t pid : {standin_pid_, bus_pid_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the program of args[0] (found on PATH) with out_fd (when given) as its standard
    // output; it gets SIGTERM when this process ends.
    static pid_t start_child(std::vector<std::string> args, int out_fd) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_t pid = fork();
        if (pid != 0) return pid;
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        if (out_fd >= 0) dup2(out_fd, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }

    static void drop(GVariant* reply) {
        if (reply) g_variant_unref(reply);
    }

    GVariant* call(const char* method, GVariant* args) {
        if (!control_) return nullptr;
        return g_dbus_connection_call_sync(control_, "org.freedesktop.secrets", "/org/nimbrel/SecretStandIn",
                                           "org.nimbrel.SecretStandIn", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           5000, nullptr, nullptr);
    }

    std::filesystem::path dir_;  // the daemon's configuration, removed once it runs
    std::string address_;
    std::string error_;
    pid_t bus_pid_ = 0;
    pid_t standin_pid_ = 0;
    GDBusConnection* control_ = nullptr;
};

}  // namespace nimbrel::test
