#include "capture/save_to_disk.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/result.hpp"
#include "clipboard/panel_calls.hpp"
#include "framework/command_context.hpp"
#include "platform/app_folders.hpp"
#include "settings/settings_file.hpp"
#include "base/base64.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/content_hash.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

constexpr std::string_view kSaveToDiskTarget = "nimbrel_lib::save_dialog";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool is_folder(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// The bytes go to a hidden sibling first and are renamed over the target, so that a failed write
// never leaves half a file under the chosen name.
base::Result<void> write_via_sibling(const std::filesystem::path& target,
                                     const std::function<base::Result<void>(const std::filesystem::path&)>& fill) {
    std::random_device rd;
    auto tmp = target.parent_path() / fmt::format(".{}.{:08x}.part", target.filename().string(), rd());
    if (auto filled = fill(tmp); !filled) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return filled;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return base::failure(ec.message());
    }
    return {};
}

std::string lossy(const std::filesystem::path& p) { return p.string(); }

// The saved file's folder remembered and the page answered with its path.
void finish_save(const std::shared_ptr<framework::App>& app, framework::Reply reply, const std::filesystem::path& path) {
    persist_last_save_dir(*app, path);
    reply.resolve(lossy(path));
}

// Asks for a path and, once the user chose one, runs write on the blocking pool.
void save_through_dialog(framework::CommandContext& ctx, const std::string& default_name, SaveKind kind,
                         std::function<base::Result<void>(const std::filesystem::path&)> write) {
    auto reply = ctx.defer();
    auto app = ctx.app_handle();
    pick_save_path(*app, ctx.window_label(), default_name, kind, [app, reply, write = std::move(write)](PickResult r) {
        if (std::holds_alternative<Cancelled>(r)) return reply.resolve(nullptr);
        if (auto* error = std::get_if<std::string>(&r)) return reply.reject(*error);
        auto path = std::get<std::filesystem::path>(r);
        app->spawn_blocking([app, reply, write, path] {
            base::Result<void> written;
            try {
                written = write(path);
            } catch (const std::exception&) {
                written = base::failure("background task failed");
            }
            if (!written) return reply.reject(written.error());
            finish_save(app, reply, path);
        });
    });
}

}  // namespace

SaveFilter save_filter_for(const std::string& default_name, SaveKind kind) {
    auto file = std::filesystem::path(default_name).filename().string();
    auto dot = file.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot + 1 < file.size()) ext = lower(file.substr(dot + 1));
    if (ext.empty()) ext = kind == SaveKind::Image ? "png" : "mp4";
    return SaveFilter{ext, upper(ext) + (kind == SaveKind::Image ? " image" : " video")};
}

std::optional<std::filesystem::path> save_start_folder(const platform::Environment& env,
                                                       const std::optional<std::string>& last_save_dir, SaveKind kind) {
    if (last_save_dir && !last_save_dir->empty() && is_folder(*last_save_dir)) return std::filesystem::path(*last_save_dir);
    for (auto which : {kind == SaveKind::Image ? platform::UserDir::Pictures : platform::UserDir::Videos, platform::UserDir::Desktop}) {
        if (auto dir = platform::user_dir(env, which); dir && is_folder(*dir)) return dir;
    }
    if (auto home = platform::home_folder(env); home && is_folder(*home)) return home;
    return std::nullopt;
}

void pick_save_path(framework::App& app, const std::string& window_label, const std::string& default_name,
                    SaveKind kind, std::function<void(PickResult)> done) {
    framework::log::info(kSaveToDiskTarget, fmt::format("[SaveDialog] pick_save_path enter: default_name='{}'", default_name));
    std::optional<std::string> last;
    if (auto settings = app.state().try_get<settings::SettingsState>()) last = settings->lock()->last_save_dir;
    auto start = save_start_folder(*app.platform().env, last, kind);
    framework::log::info(kSaveToDiskTarget, fmt::format("[SaveDialog] initial_dir={} parent_label='{}'",
                                   start ? "Some(\"" + start->string() + "\")" : std::string("None"), window_label));
    auto dialogs = app.platform().save_dialogs;
    if (!dialogs) return done(std::string("no save dialog"));
    clipboard::panel_dialog_opened(app);
    auto filter = save_filter_for(default_name, kind);
    platform::SaveDialogRequest request{default_name, start, filter.name, filter.extension};
    framework::log::info(kSaveToDiskTarget, fmt::format("[SaveDialog] invoking save_file (ext='{}')", filter.extension));
    auto handle = app.shared_from_this();
    auto owner = app.windows().get(window_label);
    app.run_on_main([handle, dialogs, request, owner, done = std::move(done)]() mutable {
        dialogs->show_save_dialog(request, owner, [handle, done = std::move(done)](platform::SaveDialogAnswer answer) {
            framework::log::info(kSaveToDiskTarget, fmt::format("[SaveDialog] save_file callback fired: path_present={}", answer.has_value()));
            clipboard::panel_dialog_closed(*handle);
            if (!answer) {
                framework::log::info(kSaveToDiskTarget, "[SaveDialog] user cancelled");
                return done(Cancelled{});
            }
            done(*answer);
        });
    });
}

void persist_last_save_dir(framework::App& app, const std::filesystem::path& saved_path) {
    auto parent = saved_path.parent_path();
    if (parent.empty()) return;
    auto text = lossy(parent);
    auto settings = app.state().try_get<settings::SettingsState>();
    if (!settings) return;
    auto guard = settings->lock();
    if (guard->last_save_dir == text) return;
    guard->last_save_dir = text;
    auto folder = platform::roaming_data_folder(*app.platform().env);
    if (!folder) {
        framework::log::warn(kSaveToDiskTarget, "[SaveDialog] could not resolve app_data_dir to persist last_save_dir: neither XDG_DATA_HOME nor HOME is set");
        return;
    }
    if (auto saved = settings::save_settings_file(*guard, *folder); !saved) {
        framework::log::warn(kSaveToDiskTarget, "[SaveDialog] failed to persist last_save_dir: " + saved.error());
    }
}

nlohmann::json cmd_save_image_to_disk(framework::CommandContext& ctx) {
    auto data = ctx.arg<std::string>("data");
    auto default_name = ctx.arg<std::string>("defaultName");
    (void)ctx.state<settings::SettingsState>("state");
    std::vector<std::uint8_t> bytes;
    try {
        bytes = base::base64_decode(data);
    } catch (const std::exception& e) {
        throw framework::CommandError(e.what());
    }
    auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    save_through_dialog(ctx, default_name, SaveKind::Image, [shared](const std::filesystem::path& path) {
        return write_via_sibling(path, [&](const std::filesystem::path& tmp) -> base::Result<void> {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out) return base::failure(std::strerror(errno));
            out.write(reinterpret_cast<const char*>(shared->data()), static_cast<std::streamsize>(shared->size()));
            out.close();
            if (!out) return base::failure(std::strerror(errno));
            return {};
        });
    });
    return nullptr;
}

nlohmann::json cmd_save_video_to_disk(framework::CommandContext& ctx) {
    auto source = ctx.arg<std::string>("sourcePath");
    auto default_name = ctx.arg<std::string>("defaultName");
    (void)ctx.state<settings::SettingsState>("state");
    auto& app = ctx.app();
    std::error_code ec;
    std::filesystem::path given(source);
    auto real = given.is_absolute() ? std::filesystem::canonical(given, ec) : std::filesystem::path();
    if (real.empty() || ec || !std::filesystem::is_regular_file(real, ec)) {
        throw framework::CommandError("source file not found: " + source);
    }
    // Only a recording of the program or the file of a live file clip: a page never gets to copy
    // an arbitrary file it names.
    bool allowed = false;
    if (auto roaming = platform::roaming_data_folder(*app.platform().env)) {
        auto recordings = std::filesystem::weakly_canonical(*roaming / "recordings", ec);
        auto rel = real.lexically_relative(recordings);
        allowed = !ec && !rel.empty() && *rel.begin() != "..";
    }
    if (!allowed) {
        if (auto db = app.state().try_get<clipboard::DbState>()) {
            for (const auto& text : {source, real.string()}) {
                clipboard::ClipContent content;
                content.payload = clipboard::ClipContent::FilePath{text};
                auto hash = clipboard::content_hash(content);
                try {
                    if (clipboard::find_id_by_hash(*db, hash)) allowed = true;
                } catch (const std::exception& e) {
                    throw framework::CommandError(e.what());
                }
            }
        }
    }
    if (!allowed) throw framework::CommandError("source file not allowed: " + source);
    save_through_dialog(ctx, default_name, SaveKind::Video, [real](const std::filesystem::path& path) {
        return write_via_sibling(path, [&](const std::filesystem::path& tmp) -> base::Result<void> {
            std::error_code copy_error;
            std::filesystem::copy_file(real, tmp, std::filesystem::copy_options::overwrite_existing, copy_error);
            if (copy_error) return base::failure(copy_error.message());
            return {};
        });
    });
    return nullptr;
}

}  // namespace nimbrel::capture
