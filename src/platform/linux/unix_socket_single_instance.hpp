#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "platform/main_loop.hpp"
#include "platform/single_instance.hpp"

namespace nimbrel::platform::linux_backend {

// A per-user Unix socket in a private folder ($XDG_RUNTIME_DIR/<identifier>, else a 0700
// folder inside the local data folder). A lock file decides which process is first; connecting
// peers must belong to the same user (SO_PEERCRED).
class UnixSocketSingleInstance final : public SingleInstance {
public:
    UnixSocketSingleInstance(std::filesystem::path folder, std::shared_ptr<MainLoop> main_loop);
    ~UnixSocketSingleInstance() override;

    bool claim_or_forward(const SecondLaunch& launch) override;
    void listen(std::function<void(SecondLaunch)> handler) override;
    bool other_instance_running() override;
    void release() override;

    static std::string encode(const SecondLaunch& launch);
    static bool decode(const std::string& text, SecondLaunch& out);

private:
    bool forward(const SecondLaunch& launch);
    void accept_loop();

    std::filesystem::path folder_;
    std::shared_ptr<MainLoop> main_loop_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::function<void(SecondLaunch)> handler_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// The folder for the socket: $XDG_RUNTIME_DIR/<identifier> when the runtime folder is usable,
// else <local data folder>/run.
std::filesystem::path single_instance_folder(const std::optional<std::string>& runtime_dir,
                                             const std::filesystem::path& local_data_folder);

}  // namespace nimbrel::platform::linux_backend
