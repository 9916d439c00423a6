#include "capture/screenshot_editor.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "config/declared_windows.hpp"
#include "framework/command_context.hpp"
#include "framework/engine_observer.hpp"
#include "framework/page_theme.hpp"
#include "framework/cursor_screen.hpp"
#include "capture/overlay_capture.hpp"
#include "base/png_codec.hpp"
#include "capture/screenshot_data.hpp"
#include "base/base64.hpp"
#include "clipboard/paste.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

constexpr const char* kLabel = "screenshot-editor";
constexpr std::string_view kScreenshotEditorTarget = "nimbrel_lib::screenshot";

base::Result<void> put_image_on_clipboard(const platform::Platform& p, const base::RgbaImage& image) {
    if (auto opened = clipboard::open_clipboard_for_paste(p); !opened) return opened;
    auto& writer = *p.clipboard_writer;
    auto written = writer.empty();
    if (written) written = writer.set_image(image.width, image.height, image.pixels);
    auto closed = writer.finish();
    if (!written) return written;
    return closed;
}

}  // namespace

void setup_screenshot_editor(framework::App& app) {
    app.state().manage<ScreenshotEditorOpener>(std::make_shared<ScreenshotEditorOpener>(ScreenshotEditorOpener{&open_editor_window}));
}

base::Result<void> open_editor_window(framework::App& app) {
    if (auto old = app.windows().get(kLabel)) {
        (void)old->close();
        app.platform().clock->sleep_for(framework::kReopenDelay);
    }
    auto screen = framework::get_cursor_screen(app);
    config::StaticWindowSpec spec;
    spec.label = kLabel;
    spec.url = "/screenshot-editor.html";
    spec.title = "Image Preview";
    spec.width = kEditorWidth;
    spec.height = kEditorHeight;
    spec.x = screen.x + (screen.width - kEditorWidth) / 2;
    spec.y = screen.y + (screen.height - kEditorHeight) / 2;
    spec.resizable = true;
    spec.background_rgb = framework::page_background_rgb(app);
    std::shared_ptr<framework::Window> window;
    try {
        window = app.platform().webview->build_window(spec);
    } catch (const std::exception& e) {
        return base::failure(e.what());
    }
    framework::attach_engine_observer(*window);
    framework::apply_engine_tweaks(*window);
    framework::install_touchpad_gestures(app, *window);
    if (app.platform().screens) framework::fit_window_on_cursor_screen(*app.platform().screens, *window, kEditorWidth, kEditorHeight);
    delete_editor_image_on_close(app, *window);
    (void)window->set_focus();
    return {};
}

void delete_editor_image_on_close(framework::App& app, framework::Window& window) {
    auto data = app.state().try_get<ScreenshotData>();
    if (!data) return;
    std::filesystem::path captured;
    try {
        auto record = data->record.lock();
        if (!*record) return;
        captured = (*record)->path;
    } catch (const framework::PoisonedLock&) {
        return;
    }
    std::weak_ptr<ScreenshotData> weak = data;
    window.on_window_event([weak, captured](const framework::WindowEvent& event) {
        if (event.kind != framework::WindowEventKind::Destroyed) return;
        auto state = weak.lock();
        if (!state) return;
        try {
            auto record = state->record.lock();
            // A newer capture replaced the picture: it and its file are not this window's.
            if (!*record || (*record)->path != captured) return;
            record->reset();
            std::error_code ignored;
            std::filesystem::remove(captured, ignored);
        } catch (const framework::PoisonedLock&) {
        }
    });
}

nlohmann::json cmd_close_editor(framework::CommandContext& ctx) {
    if (auto window = ctx.app().windows().get(kLabel); window && !window->close()) {
        throw framework::CommandError("cannot close the window " + std::string(kLabel));
    }
    return nullptr;
}

nlohmann::json cmd_copy_screenshot_to_clipboard(framework::CommandContext& ctx) {
    auto data = ctx.arg<std::string>("data");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    auto fail = [](const std::string& message) {
        framework::log::warn(kScreenshotEditorTarget, "[Screenshot] copy_screenshot_to_clipboard: " + message);
        throw framework::CommandError(message);
    };
    framework::log::info(kScreenshotEditorTarget, fmt::format("[Screenshot] copy_screenshot_to_clipboard: b64_len={}", data.size()));
    std::vector<std::uint8_t> png;
    try {
        png = base::base64_decode(data);
    } catch (const std::exception& e) {
        fail(std::string("base64 decode failed: ") + e.what());
    }
    framework::log::info(kScreenshotEditorTarget, fmt::format("[Screenshot] copy_screenshot_to_clipboard: png_bytes={}", png.size()));
    // The store's pixel cap applies before anything is decoded.
    auto image = base::decode_png_rgba(png);
    if (!image) fail("PNG decode failed: " + image.error());
    framework::log::info(kScreenshotEditorTarget, fmt::format("[Screenshot] copy_screenshot_to_clipboard: image {}x{}", image->width, image->height));
    if (auto written = put_image_on_clipboard(ctx.app().platform(), *image); !written) {
        fail("clipboard.set_image failed: " + written.error());
    }
    framework::log::info(kScreenshotEditorTarget, "[Screenshot] copy_screenshot_to_clipboard: ok");
    diagnostics::track(*tracker, "screenshot_copied");
    return nullptr;
}

}  // namespace nimbrel::capture
