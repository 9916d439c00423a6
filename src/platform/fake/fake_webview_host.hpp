#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_window.hpp"
#include "platform/webview_host.hpp"

namespace nimbrel::platform::fake {

// A host without windows on screen: it registers fake windows, records the engine start and the
// scripts meant for pages, and lets tests play the part of a page (calls, loads).
class FakeWebviewHost final : public WebviewHost {
public:
    void attach(std::weak_ptr<framework::App> app, std::shared_ptr<PageChannel> channel, PageContent content) override;
    void create_declared_windows(std::span<const framework::WindowSpec> specs) override;
    void start_engine(const EngineFolders& folders) override;
    bool engine_started() const override;
    std::shared_ptr<framework::Window> build_window(const framework::WindowSpec& spec) override;
    void run_script(ViewId view, std::string script) override;
    void release_memory() override { ++memory_releases; }

    // How often memory was asked back.
    std::atomic<int> memory_releases{0};

    // Called at the start of create_declared_windows and start_engine, so tests can see what had
    // happened before each of them.
    std::function<void()> on_create_windows;
    std::function<void(const EngineFolders&)> on_start_engine;
    // Makes window creation fail with this cause.
    std::string fail_creation;

    struct Script {
        ViewId view;
        std::string script;
    };
    std::vector<std::string> created_labels() const;
    // Every window built, with its settings, in order.
    std::vector<framework::WindowSpec> built_specs() const;
    std::vector<Script> scripts() const;
    std::optional<EngineFolders> engine_folders() const;
    std::shared_ptr<PageChannel> channel() const { return channel_; }
    PageContent& content() { return content_; }

private:
    std::weak_ptr<framework::App> app_;
    std::shared_ptr<PageChannel> channel_;
    PageContent content_;
    mutable std::mutex mutex_;
    std::vector<std::string> created_;
    std::vector<framework::WindowSpec> specs_;
    std::vector<Script> scripts_;
    std::optional<EngineFolders> folders_;
};

}  // namespace nimbrel::platform::fake
