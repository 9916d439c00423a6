#include "capture/overlay_capture.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>

#include "capture/area_selection.hpp"
#include "base/png_codec.hpp"
#include "capture/screen_grab.hpp"
#include "capture/screenshot_data.hpp"
#include "base/base64.hpp"
#include "clipboard/clipboard_state.hpp"
#include "clipboard/paste.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

constexpr const char* kOverlayCaptureTarget = "nimbrel_lib::screenshot";
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Runs the work on the blocking pool and waits for it; an exception of the work comes back as
// "<prefix>: <what>".
template <class T>
T on_blocking_pool(framework::App& app, const char* prefix, std::function<T()> work) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    app.spawn_blocking([promise, work = std::move(work)] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        return future.get();
    } catch (const std::exception& e) {
        throw framework::CommandError(fmt::format("{}: {}", prefix, e.what()));
    }
}

// The image goes to the clipboard as the PNG it is; the monitor then records it like any copy.
base::Result<void> write_png_to_clipboard(framework::App& app, std::vector<std::uint8_t> png) {
    auto written = clipboard::write_representations(app.platform(), {clipboard::ClipRepresentation{"image/png", std::move(png)}});
    if (!written) return base::failure(fmt::format("clipboard set_image failed: {}", written.error()));
    return {};
}

}  // namespace

base::Result<void> open_screenshot_editor(framework::App& app) {
    auto opener = app.state().try_get<ScreenshotEditorOpener>();
    if (!opener || !opener->open) return base::failure("The screenshot editor is not available");
    return opener->open(app);
}

namespace {

// The screenshot being confirmed, and the generation it belongs to.
struct ConfirmedShot {
    ScreenshotRecord record;
    std::uint64_t generation = 0;
};

ConfirmedShot current_screenshot(framework::App& app, ScreenshotData& state) {
    std::optional<ScreenshotRecord> current;
    std::uint64_t generation = 0;
    try {
        auto locked = state.record.lock();
        current = *locked;
        generation = screenshot_generation(app).load();
    } catch (const framework::PoisonedLock&) {
        throw framework::CommandError(kPoisoned);
    }
    // Rejected after the lock is let go: a rejection under it would poison it.
    if (!current) throw framework::CommandError("No screenshot data");
    return {*current, generation};
}

std::shared_ptr<const std::vector<std::uint8_t>> decode_confirm_payload(const std::string& data, std::uint32_t width,
                                                                        std::uint32_t height) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = base::base64_decode(data);
    } catch (const base::Base64Error& e) {
        throw framework::CommandError(fmt::format("base64 decode failed: {}", e.what()));
    }
    if (bytes.empty() || width == 0 || height == 0) throw framework::CommandError("empty overlay confirm payload");
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The page's PNG must decode to the size it claims; the check is done off the caller's thread.
void check_confirmed_png(framework::App& app, const std::shared_ptr<const std::vector<std::uint8_t>>& shared_bytes,
                         std::uint32_t width, std::uint32_t height) {
    using Decoded = base::Result<base::RgbaImage>;
    auto decoded = on_blocking_pool<Decoded>(app, "decode task failed", [shared_bytes, width, height]() -> Decoded {
        // The header is read first: a picture above the pixel cap is refused without decoding.
        auto image = base::decode_png_rgba(*shared_bytes);
        if (!image) return base::failure(fmt::format("PNG decode failed: {}", image.error()));
        if (image->width != width || image->height != height) {
            return base::failure(fmt::format("overlay confirm size mismatch: decoded {}x{}, claimed {}x{}",
                                             image->width, image->height, width, height));
        }
        return std::move(*image);
    });
    if (!decoded) {
        framework::log::warn(kOverlayCaptureTarget,
                  fmt::format("[Screenshot] confirm_overlay_capture rejected: {}", decoded.error()));
        throw framework::CommandError(decoded.error());
    }
    // The check is done; the clipboard serves the received bytes.
}

void run_decoded_hook(framework::App& app) {
    if (auto hook = app.state().try_get<ConfirmDecodedHook>(); hook && hook->run) hook->run();
}

// A newer screenshot took over meanwhile: this confirm is dropped.
void require_generation(framework::App& app, std::uint64_t generation, const char* superseded_log) {
    if (screenshot_generation(app).load() == generation) return;
    framework::log::info(kOverlayCaptureTarget, superseded_log);
    throw framework::CommandError("No screenshot data");
}

// A failed write ends the confirm, unless the editor opens anyway.
void write_confirmed_png(framework::App& app, const std::shared_ptr<const std::vector<std::uint8_t>>& shared_bytes,
                         bool open_editor) {
    clipboard::clipboard_state(app).suppress_clipboard_watch(*app.platform().clock);
    auto written = on_blocking_pool<base::Result<void>>(
        app, "clipboard task failed", [&app, shared_bytes] { return write_png_to_clipboard(app, *shared_bytes); });
    if (written) return;
    if (!open_editor) {
        framework::log::warn(kOverlayCaptureTarget, fmt::format("[Screenshot] confirm clipboard write failed: {}", written.error()));
        throw framework::CommandError(written.error());
    }
    framework::log::warn(kOverlayCaptureTarget,
              fmt::format("[Screenshot] confirm clipboard write failed: {} \u2014 opening editor anyway", written.error()));
}

// Without the editor the screenshot's record and file go, unless a newer one took the record.
void drop_confirmed_record(ScreenshotData& state, const ScreenshotRecord& record) {
    bool remove = false;
    try {
        auto locked = state.record.lock();
        if (*locked && (*locked)->path == record.path) {
            locked->reset();
            remove = true;
        }
    } catch (const framework::PoisonedLock&) {
        throw framework::CommandError(kPoisoned);
    }
    if (remove) {
        std::error_code ec;
        std::filesystem::remove(record.path, ec);
    }
}

}  // namespace

nlohmann::json cmd_confirm_overlay_capture(framework::CommandContext& ctx) {
    auto state = ctx.state<ScreenshotData>("state");
    auto data = ctx.arg<std::string>("data");
    auto width = ctx.arg<std::uint32_t>("width");
    auto height = ctx.arg<std::uint32_t>("height");
    auto open_editor = ctx.arg<bool>("openEditor");
    auto& app = ctx.app();

    const ConfirmedShot shot = current_screenshot(app, *state);
    auto shared_bytes = decode_confirm_payload(data, width, height);
    check_confirmed_png(app, shared_bytes, width, height);
    run_decoded_hook(app);
    require_generation(app, shot.generation, "[Screenshot] confirm superseded before clipboard write \u2014 dropped");
    write_confirmed_png(app, shared_bytes, open_editor);
    require_generation(app, shot.generation, "[Screenshot] confirm superseded after clipboard write \u2014 not committing");

    clear_screenshot_overlay(app);
    if (open_editor) {
        auto saved = save_screenshot_tempfile(*app.platform().env, *state, *shared_bytes, shot.record.clip_id);
        if (!saved) throw framework::CommandError(saved.error());
        if (auto opened = open_screenshot_editor(app); !opened) throw framework::CommandError(opened.error());
    } else {
        drop_confirmed_record(*state, shot.record);
    }
    framework::log::info(kOverlayCaptureTarget, fmt::format("[Screenshot] overlay confirm {}x{} open_editor:{}", width, height, open_editor));
    return nullptr;
}

nlohmann::json cmd_crop_screenshot_region(framework::CommandContext& ctx) {
    auto state = ctx.state<ScreenshotData>("state");
    auto x = ctx.arg<std::uint32_t>("x");
    auto y = ctx.arg<std::uint32_t>("y");
    auto width = ctx.arg<std::uint32_t>("width");
    auto height = ctx.arg<std::uint32_t>("height");
    auto& app = ctx.app();

    std::optional<ScreenshotRecord> current;
    try {
        current = *state->record.lock();
    } catch (const framework::PoisonedLock&) {
        throw framework::CommandError(kPoisoned);
    }
    if (!current) throw framework::CommandError("No screenshot data");
    const ScreenshotRecord record = *current;

    clear_screenshot_overlay(app);

    std::vector<std::uint8_t> file;
    {
        std::ifstream in(record.path, std::ios::binary);
        if (in) file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) {
            int err = errno;
            throw framework::CommandError(
                fmt::format("read screenshot tempfile {}: {} (os error {})", record.path.string(), std::strerror(err), err));
        }
    }
    auto image = base::decode_png_rgba(file);
    if (!image) throw framework::CommandError(image.error());

    // Clamped to the picture: a start beyond it gives an empty crop.
    const std::uint32_t cx = std::min(x, image->width);
    const std::uint32_t cy = std::min(y, image->height);
    const std::uint32_t cw = std::min(width, image->width - cx);
    const std::uint32_t ch = std::min(height, image->height - cy);
    std::vector<std::uint8_t> crop(static_cast<std::size_t>(cw) * ch * 4);
    for (std::uint32_t row = 0; row < ch; ++row) {
        const auto* src = image->pixels.data() + (static_cast<std::size_t>(cy + row) * image->width + cx) * 4;
        std::copy(src, src + static_cast<std::size_t>(cw) * 4, crop.data() + static_cast<std::size_t>(row) * cw * 4);
    }
    auto png = (cw == 0 || ch == 0) ? std::nullopt : base::encode_rgba_png(cw, ch, crop);
    if (!png) throw framework::CommandError("Failed to encode cropped PNG");

    auto saved = save_screenshot_tempfile(*app.platform().env, *state, *png, record.clip_id);
    if (!saved) throw framework::CommandError(saved.error());

    clipboard::clipboard_state(app).suppress_clipboard_watch(*app.platform().clock);
    if (auto written = write_png_to_clipboard(app, std::move(*png)); !written) {
        framework::log::warn(kOverlayCaptureTarget, fmt::format("[Screenshot] crop set_image failed: {} \u2014 opening editor anyway", written.error()));
    }
    if (auto opened = open_screenshot_editor(app); !opened) throw framework::CommandError(opened.error());
    return nullptr;
}

}  // namespace nimbrel::capture
