#include "platform/linux/unix_socket_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "config/identity.hpp"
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

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        auto n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the peer closes its side, with a deadline so a silent peer cannot block us.
bool read_all(int fd, std::string& out, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxMessage) return false;
    }
}

}  // namespace

std::filesystem::path single_instance_folder(const std::optional<std::string>& runtime_dir,
                                             const std::filesystem::path& local_data_folder) {
    if (runtime_dir && !runtime_dir->empty() && (*runtime_dir)[0] == '/') {
        struct stat st {};
        if (::stat(runtime_dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
            return std::filesystem::path(*runtime_dir) / config::kIdentifier;
        }
    }
    return local_data_folder / "run";
}

UnixSocketSingleInstance::UnixSocketSingleInstance(std::filesystem::path folder, std::shared_ptr<MainLoop> main_loop)
    : folder_(std::move(folder)), main_loop_(std::move(main_loop)) {}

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

bool UnixSocketSingleInstance::claim_or_forward(const SecondLaunch& launch) {
    if (!make_private_dir(folder_)) {
        log::warn("nimbrel_lib", "[App] single-instance folder unusable: " + folder_.string());
        return true;
    }
    auto lock_path = folder_ / "instance.lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        auto sock_path = folder_ / "instance.sock";
        ::unlink(sock_path.c_str());
        sockaddr_un addr{};
        if (!fill_address(sock_path, addr)) return true;
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) return true;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
            ::close(listen_fd_);
            listen_fd_ = -1;
        }
        return true;
    }
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
    return !forward(launch);
}

bool UnixSocketSingleInstance::forward(const SecondLaunch& launch) {
    sockaddr_un addr{};
    if (!fill_address(folder_ / "instance.sock", addr)) return false;
    // The running instance may still be starting: give it a moment to listen.
    for (int attempt = 0; attempt < 40; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            bool ok = write_all(fd, encode(launch));
            ::shutdown(fd, SHUT_WR);
            std::string ack;
            ok = ok && read_all(fd, ack, 5000) && ack == "ok";
            ::close(fd);
            return ok;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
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

void UnixSocketSingleInstance::listen(std::function<void(SecondLaunch)> handler) {
    if (listen_fd_ < 0 || thread_.joinable()) return;
    handler_ = std::move(handler);
    thread_ = framework::start_thread("single-instance", [this] { accept_loop(); });
}

void UnixSocketSingleInstance::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        int r = ::poll(&p, 1, 200);
        if (r <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            log::warn("nimbrel_lib", "[App] refused a single-instance connection from another user");
            ::close(fd);
            continue;
        }
        std::string message;
        SecondLaunch launch;
        if (read_all(fd, message, 5000) && decode(message, launch)) {
            write_all(fd, "ok");
            auto handler = handler_;
            main_loop_->post([handler, launch] { handler(launch); });
        }
        ::close(fd);
    }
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
