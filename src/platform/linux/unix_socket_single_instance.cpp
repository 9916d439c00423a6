#include "platform/linux/unix_socket_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/identity.hpp"
#include "framework/log.hpp"
#include "framework/named_thread.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;

bool make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 0077) != 0) ::chmod(dir.c_str(), 0700);
    return true;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    auto s = path.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until the non-blocking socket is ready for the events or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        int left = ms_left(deadline);
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline)) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the peer closes its side, by the deadline, so a silent peer cannot block us.
bool read_all(int fd, std::string& out, Clock::time_point deadline) {
    char buf[4096];
    for (;;) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN, deadline)) continue;
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxMessage) return false;
    }
}

// One connection the instance is reading a launch from.
struct Connection {
    int fd = -1;
    std::string message;
    Clock::time_point deadline;
};

}  // namespace

std::filesystem::path single_instance_folder(const std::optional<std::string>& runtime_dir,
                                             const std::filesystem::path& local_data_folder) {
    if (runtime_dir && !runtime_dir->empty() && (*runtime_dir)[0] == '/') {
        struct stat st {};
        if (::stat(runtime_dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
            return std::filesystem::path(*runtime_dir) / base::kIdentifier;
        }
    }
    return local_data_folder / "run";
}

UnixSocketSingleInstance::UnixSocketSingleInstance(std::filesystem::path folder, std::shared_ptr<MainLoop> main_loop)
    : UnixSocketSingleInstance(std::move(folder), std::move(main_loop), Limits{}) {}

UnixSocketSingleInstance::UnixSocketSingleInstance(std::filesystem::path folder, std::shared_ptr<MainLoop> main_loop,
                                                   Limits limits)
    : folder_(std::move(folder)), main_loop_(std::move(main_loop)), limits_(limits) {}

UnixSocketSingleInstance::~UnixSocketSingleInstance() { release(); }

std::string UnixSocketSingleInstance::encode(const SecondLaunch& launch) {
    nlohmann::json j = {{"args", launch.args}, {"cwd", launch.cwd}, {"user_time", launch.user_time}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool UnixSocketSingleInstance::decode(const std::string& text, SecondLaunch& out) {
    try {
        auto j = nlohmann::json::parse(text);
        out.args = j.at("args").get<std::vector<std::string>>();
        out.cwd = j.at("cwd").get<std::string>();
        out.user_time = j.at("user_time").get<std::uint32_t>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

LaunchClaim UnixSocketSingleInstance::claim_or_forward(const SecondLaunch& launch) {
    if (!make_private_dir(folder_)) {
        framework::log::warn("nimbrel_lib", "[App] single-instance folder unusable: " + folder_.string());
        return LaunchClaim::Claimed;
    }
    auto lock_path = folder_ / "instance.lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        auto sock_path = folder_ / "instance.sock";
        ::unlink(sock_path.c_str());
        sockaddr_un addr{};
        if (!fill_address(sock_path, addr)) return LaunchClaim::Claimed;
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listen_fd_ < 0) return LaunchClaim::Claimed;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, SOMAXCONN) != 0) {
            ::close(listen_fd_);
            listen_fd_ = -1;
        }
        return LaunchClaim::Claimed;
    }
    // The lock is held by a live process, answering or not: it is the instance, never this one.
    const bool held_elsewhere = lock_fd_ >= 0;
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
    if (forward(launch)) return LaunchClaim::HandedOver;
    if (held_elsewhere) return LaunchClaim::NotHandedOver;
    // No lock to decide with (an unusable lock file) and nobody answering: run.
    framework::log::warn("nimbrel_lib", "[App] single-instance lock unusable: " + lock_path.string());
    return LaunchClaim::Claimed;
}

bool UnixSocketSingleInstance::forward(const SecondLaunch& launch) {
    sockaddr_un addr{};
    if (!fill_address(folder_ / "instance.sock", addr)) return false;
    const auto deadline = Clock::now() + limits_.hand_over;
    const auto message = encode(launch);
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            bool ok = send_all(fd, message, deadline);
            ::shutdown(fd, SHUT_WR);
            std::string ack;
            ok = ok && read_all(fd, ack, deadline) && ack == "ok";
            ::close(fd);
            return ok;
        }
        const int err = errno;
        ::close(fd);
        // Not listening yet (still starting), or its queue is full (busy): try again until the
        // time is up.
        if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) return false;
        if (ms_left(deadline) <= 50) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool UnixSocketSingleInstance::other_instance_running() {
    if (lock_fd_ >= 0) return false;  // we are the instance
    if (!std::filesystem::exists(folder_ / "instance.lock")) return false;
    int fd = ::open((folder_ / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

void UnixSocketSingleInstance::listen(std::function<void(std::vector<SecondLaunch>)> handler) {
    if (listen_fd_ < 0 || thread_.joinable()) return;
    handler_ = std::move(handler);
    thread_ = framework::start_thread("single-instance", [this] { serve_loop(); });
}

void UnixSocketSingleInstance::deliver(SecondLaunch launch) {
    bool post = false;
    {
        std::lock_guard g(*pending_mutex_);
        post = pending_->empty();
        pending_->push_back(std::move(launch));
    }
    if (!post) return;
    main_loop_->post([pending = pending_, mutex = pending_mutex_, handler = handler_] {
        std::vector<SecondLaunch> batch;
        {
            std::lock_guard g(*mutex);
            batch.swap(*pending);
        }
        if (!batch.empty() && handler) handler(std::move(batch));
    });
}

// Serves every connection at once, each for a short time: a stopped, slow or idle peer holds
// nothing but its own connection.
void UnixSocketSingleInstance::serve_loop() {
    std::vector<Connection> connections;
    std::vector<pollfd> polled;
    while (!stopping_) {
        polled.clear();
        const bool accepting = connections.size() < limits_.connections;
        if (accepting) polled.push_back({listen_fd_, POLLIN, 0});
        int timeout = 200;
        for (const auto& c : connections) {
            polled.push_back({c.fd, POLLIN, 0});
            timeout = std::min(timeout, ms_left(c.deadline));
        }
        int r = ::poll(polled.data(), polled.size(), timeout);
        if (r < 0 && errno != EINTR) break;

        // Read what arrived; a connection whose peer finished writing is answered and closed.
        std::size_t first_connection = accepting ? 1 : 0;
        for (std::size_t i = 0; r > 0 && i < connections.size(); ++i) {
            if (polled[first_connection + i].revents == 0) continue;
            auto& c = connections[i];
            char buf[4096];
            for (;;) {
                auto n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n > 0) {
                    c.message.append(buf, static_cast<std::size_t>(n));
                    if (c.message.size() > kMaxMessage) {
                        ::close(c.fd);
                        c.fd = -1;
                        break;
                    }
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                SecondLaunch launch;
                if (n == 0 && decode(c.message, launch)) {
                    // Two bytes always fit the empty send buffer of a fresh connection.
                    (void)::send(c.fd, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
                    deliver(std::move(launch));
                }
                ::close(c.fd);
                c.fd = -1;
                break;
            }
        }
        const auto now = Clock::now();
        for (auto& c : connections) {
            if (c.fd >= 0 && now >= c.deadline) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });

        if (accepting && r > 0 && polled[0].revents != 0) {
            while (connections.size() < limits_.connections) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                ucred cred{};
                socklen_t len = sizeof cred;
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
                    framework::log::warn("nimbrel_lib", "[App] refused a single-instance connection from another user");
                    ::close(fd);
                    continue;
                }
                connections.push_back({fd, {}, Clock::now() + limits_.per_connection});
            }
        }
    }
    for (auto& c : connections) ::close(c.fd);
}

void UnixSocketSingleInstance::release() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        ::unlink((folder_ / "instance.sock").c_str());
    }
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

}  // namespace nimbrel::platform::linux_backend
