#include "platform/linux/posix_child_processes.hpp"

#include <glib.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace nimbrel::platform::linux_backend {
namespace {

ChildPoll from_wait_status(int status) {
    ChildPoll p;
    p.exited = true;
    if (WIFEXITED(status)) {
        p.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        p.status = 128 + WTERMSIG(status);
    }
    return p;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end this whole process: the
// signal is blocked for this thread during the write and a pending one consumed afterwards.
bool write_without_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_set;
    sigset_t old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    bool ok = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!ok && errno == EPIPE) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return ok;
}

class PosixChild final : public ChildProcess {
public:
    PosixChild(GPid pid, int input) : pid_(pid), input_(input) {}
    ~PosixChild() override {
        close_input();
        std::lock_guard g(mutex_);
        if (!reaped_) {
            // A child nobody waited for is ended rather than left as a zombie.
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    bool write_input(std::string_view bytes) override {
        std::lock_guard g(mutex_);
        if (input_ < 0) return false;
        return write_without_sigpipe(input_, bytes);
    }
    void close_input() override {
        std::lock_guard g(mutex_);
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    ChildPoll poll() override {
        std::lock_guard g(mutex_);
        if (reaped_) return last_;
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return {};
        if (r < 0) {
            ChildPoll p;
            p.error = g_strerror(errno);
            return p;
        }
        reaped_ = true;
        last_ = from_wait_status(status);
        return last_;
    }
    void kill() override {
        std::lock_guard g(mutex_);
        if (!reaped_) ::kill(pid_, SIGKILL);
    }
    ChildPoll wait() override {
        std::lock_guard g(mutex_);
        if (reaped_) return last_;
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r < 0) {
            ChildPoll p;
            p.error = g_strerror(errno);
            return p;
        }
        reaped_ = true;
        last_ = from_wait_status(status);
        return last_;
    }

private:
    std::mutex mutex_;
    GPid pid_;
    int input_;
    bool reaped_ = false;
    ChildPoll last_;
};

}  // namespace

std::unique_ptr<ChildProcess> PosixChildProcesses::start_with_input_pipe(const std::string& program,
                                                                         const std::vector<std::string>& args,
                                                                         std::string& error) {
    std::vector<gchar*> argv;
    argv.push_back(const_cast<gchar*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    // GLib closes every other descriptor in the child, so the child holds nothing of ours.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GPid pid = 0;
    gint input = -1;
    GError* gerror = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, &input, nullptr,
                                  nullptr, &gerror)) {
        error = gerror != nullptr ? gerror->message : "spawn failed";
        if (gerror != nullptr) g_error_free(gerror);
        return nullptr;
    }
    return std::make_unique<PosixChild>(pid, input);
}

}  // namespace nimbrel::platform::linux_backend
