#include "platform/fake/fake_webview_host.hpp"

#include "framework/app.hpp"

namespace nimbrel::platform::fake {

void FakeWebviewHost::attach(std::weak_ptr<framework::App> app, std::shared_ptr<PageChannel> channel,
                             PageContent content) {
    app_ = std::move(app);
    channel_ = std::move(channel);
    content_ = std::move(content);
}

void FakeWebviewHost::create_declared_windows(std::span<const framework::WindowSpec> specs) {
    if (on_create_windows) on_create_windows();
    for (const auto& spec : specs) {
        if (spec.create) build_window(spec);
    }
}

void FakeWebviewHost::start_engine(const EngineFolders& folders) {
    if (on_start_engine) on_start_engine(folders);
    std::lock_guard g(mutex_);
    folders_ = folders;
}

bool FakeWebviewHost::engine_started() const {
    std::lock_guard g(mutex_);
    return folders_.has_value();
}

std::shared_ptr<framework::Window> FakeWebviewHost::build_window(const framework::WindowSpec& spec) {
    if (!fail_creation.empty()) throw WebviewError(fail_creation);
    auto window = std::make_shared<FakeWindow>(spec.label);
    if (spec.visible) window->show();
    {
        std::lock_guard g(mutex_);
        created_.push_back(spec.label);
        specs_.push_back(spec);
    }
    if (auto app = app_.lock()) app->windows().add(window);
    return window;
}

void FakeWebviewHost::run_script(ViewId view, std::string script) {
    std::lock_guard g(mutex_);
    scripts_.push_back(Script{view, std::move(script)});
}

std::vector<std::string> FakeWebviewHost::created_labels() const {
    std::lock_guard g(mutex_);
    return created_;
}

std::vector<framework::WindowSpec> FakeWebviewHost::built_specs() const {
    std::lock_guard g(mutex_);
    return specs_;
}

std::vector<FakeWebviewHost::Script> FakeWebviewHost::scripts() const {
    std::lock_guard g(mutex_);
    return scripts_;
}

std::optional<EngineFolders> FakeWebviewHost::engine_folders() const {
    std::lock_guard g(mutex_);
    return folders_;
}

}  // namespace nimbrel::platform::fake
