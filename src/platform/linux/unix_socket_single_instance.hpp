#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/main_loop.hpp"
#include "platform/single_instance.hpp"

namespace nimbrel::platform::linux_backend {

// A per-user Unix socket in a private folder ($XDG_RUNTIME_DIR/<identifier>, else a 0700
// folder inside the local data folder). A lock file decides which process runs: whoever holds it
// is the instance, whether or not it answers. Connecting peers must belong to the same user
// (SO_PEERCRED).
class UnixSocketSingleInstance final : public SingleInstance {
public:
    struct Limits {
        // How long a second launch tries to hand over before it gives up.
        std::chrono::milliseconds hand_over{5000};
        // How long the instance waits for one connection's message.
        std::chrono::milliseconds per_connection{2000};
        // Connections served at once; more wait in the listen queue.
        std::size_t connections = 64;
    };

    UnixSocketSingleInstance(std::filesystem::path folder, std::shared_ptr<MainLoop> main_loop);
    UnixSocketSingleInstance(std::filesystem::path folder, std::shared_ptr<MainLoop> main_loop, Limits limits);
    ~UnixSocketSingleInstance() override;

    LaunchClaim claim_or_forward(const SecondLaunch& launch) override;
    void listen(std::function<void(std::vector<SecondLaunch>)> handler) override;
    bool other_instance_running() override;
    void release() override;

    static std::string encode(const SecondLaunch& launch);
    static bool decode(const std::string& text, SecondLaunch& out);

private:
    bool forward(const SecondLaunch& launch);
    void serve_loop();
    void deliver(SecondLaunch launch);

    std::filesystem::path folder_;
    std::shared_ptr<MainLoop> main_loop_;
    Limits limits_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::function<void(std::vector<SecondLaunch>)> handler_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Launches waiting for the main loop; one posted call takes them all.
    std::shared_ptr<std::mutex> pending_mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<SecondLaunch>> pending_ = std::make_shared<std::vector<SecondLaunch>>();
};

// The folder for the socket: $XDG_RUNTIME_DIR/<identifier> when the runtime folder is usable,
// else <local data folder>/run.
std::filesystem::path single_instance_folder(const std::optional<std::string>& runtime_dir,
                                             const std::filesystem::path& local_data_folder);

}  // namespace nimbrel::platform::linux_backend
