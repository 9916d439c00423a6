#include "platform/linux/posix_child_processes.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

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

// Reads a child's standard error on a thread of its own while the child runs (a pipe nobody
// reads would block the child once full) and keeps only its end.
class ErrorTail {
public:
    explicit ErrorTail(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~ErrorTail() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    ErrorTail(const ErrorTail&) = delete;
    ErrorTail& operator=(const ErrorTail&) = delete;

    // The kept text; after the child's end it waits a moment for the pipe's last bytes.
    std::string text(bool child_ended) {
        std::unique_lock lock(mutex_);
        if (child_ended) ended_.wait_for(lock, std::chrono::seconds(1), [this] { return at_end_; });
        auto out = tail_;
        if (dropped_) {
            // Cut at a line start: a partial first line would read as a different message (a
            // single line longer than what is kept stays, cut).
            const auto nl = out.find('\n');
            if (nl != std::string::npos && nl + 1 < out.size()) out.erase(0, nl + 1);
        }
        return out;
    }

private:
    void run() {
        char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                if (ready < 0) break;
                continue;
            }
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard g(mutex_);
            tail_.append(buffer, static_cast<std::size_t>(n));
            if (tail_.size() > ChildProcess::kErrorTailBytes) {
                tail_.erase(0, tail_.size() - ChildProcess::kErrorTailBytes);
                dropped_ = true;
            }
        }
        std::lock_guard g(mutex_);
        at_end_ = true;
        ended_.notify_all();
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::string tail_;
    bool dropped_ = false;
    bool at_end_ = false;
    std::thread thread_;
};

class PosixChild final : public ChildProcess {
public:
    PosixChild(GPid pid, int input, int error) : pid_(pid), input_(input), errors_(error) {}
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
    std::string error_output() override {
        bool ended = false;
        {
            std::lock_guard g(mutex_);
            ended = reaped_;
        }
        return errors_.text(ended);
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
    ErrorTail errors_;
};

}  // namespace

base::Result<std::unique_ptr<ChildProcess>> PosixChildProcesses::start_with_input_pipe(
    const std::string& program, const std::vector<std::string>& args) {
    std::vector<gchar*> argv;
    argv.push_back(const_cast<gchar*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    // GLib closes every other descriptor in the child, so the child holds nothing of ours.
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
    GPid pid = 0;
    gint input = -1;
    gint errors = -1;
    GError* gerror = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, &input, nullptr,
                                  &errors, &gerror)) {
        std::string error = gerror != nullptr ? gerror->message : "spawn failed";
        if (gerror != nullptr) g_error_free(gerror);
        return base::failure(std::move(error));
    }
    ::fcntl(errors, F_SETFD, FD_CLOEXEC);
    return std::make_unique<PosixChild>(pid, input, errors);
}

}  // namespace nimbrel::platform::linux_backend
