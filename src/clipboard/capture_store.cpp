#include "clipboard/capture_store.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <limits>

#include "clipboard/clip_store.hpp"
#include "clipboard/timestamp.hpp"
#include "framework/log.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kCaptureStoreTarget = "nimbrel_lib";
constexpr const char* kClipboardLogTarget = "nimbrel_lib::clipboard";
constexpr std::int64_t kPurgeInterval = 3601;
constexpr std::int64_t kTombstoneAge = 2'592'000;

// The kind and sizes of the content for log lines, never the content itself.
std::string content_label(const CaptureTask& task) {
    return task.description.empty() ? task.kind : task.description;
}

// Written once the row is stored, so a copy that never reached the database is never logged as
// captured.
void log_captured(const CaptureTask& task) {
    framework::log::info(kClipboardLogTarget,
              fmt::format("[clipboard] captured {} hash={}", content_label(task), task.content_hash.substr(0, 12)));
}

}  // namespace

void prune_clips(DbState& db, std::uint64_t max_clips) {
    // SQLite reads a negative OFFSET as 0, which would delete every unpinned clip: saturate instead
    // of wrapping.
    const auto offset = max_clips > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                            ? std::numeric_limits<std::int64_t>::max()
                            : static_cast<std::int64_t>(max_clips);
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(),
                         "DELETE FROM clips WHERE id IN (SELECT id FROM clips WHERE is_pinned = 0 AND is_deleted = 0 "
                         "ORDER BY last_used_at DESC LIMIT -1 OFFSET ?)");
    st.bind(1, offset);
    st.exec();
}

int purge_deleted_clips(DbState& db, const std::string& cutoff) {
    auto conn = db.acquire();
    SQLite::Statement st(conn.db(), "DELETE FROM clips WHERE is_deleted = 1 AND updated_at < ?");
    st.bind(1, cutoff);
    return st.exec();
}

void purge_tombstones_hourly(DbState& db, ClipboardState& state) {
    const std::int64_t now = db.clock().now_micros() / 1'000'000;
    // Two tasks testing at once may both purge; the delete is idempotent.
    if (!state.claim_purge(now, kPurgeInterval)) return;
    try {
        purge_deleted_clips(db, base::format_timestamp(now - kTombstoneAge, 0));
    } catch (const std::exception&) {
    }
}


void store_captured_clip(CaptureContext& ctx, CaptureTask task) {
    auto& db = *ctx.db;
    // Known content is only marked as used.
    std::optional<std::int64_t> existing;
    try {
        existing = find_id_by_hash(db, task.content_hash);
    } catch (const std::exception& e) {
        framework::log::error(kCaptureStoreTarget, fmt::format("DB error: {}", e.what()));
        return;
    }
    if (existing) {
        try {
            touch_clip(db, *existing);
        } catch (const std::exception& e) {
            framework::log::error(kCaptureStoreTarget, fmt::format("[clipboard] could not mark the stored {} as used: {}",
                                               content_label(task), e.what()));
            return;
        }
        log_captured(task);
        return;
    }
    ClipRecord record;
    try {
        record = insert_clip(db, std::move(task.clip));
    } catch (const std::exception& e) {
        // A full disk or a broken database must not drop copies without a word.
        framework::log::error(kCaptureStoreTarget,
                   fmt::format("[clipboard] could not store the captured {}: {}", content_label(task), e.what()));
        return;
    }
    log_captured(task);
    // Announce it, show it when asked, report it, then keep the history to its size.
    try {
        emit_clipboard_changed(ctx.app->events(), clip_summary_from_record(record));
    } catch (const std::exception&) {
    }
    bool show = ctx.settings->lock()->show_on_copy;
    if (show && ctx.show_panel_after_capture) {
        auto app = ctx.app;
        auto show_panel = ctx.show_panel_after_capture;
        app->run_on_main([app, show_panel] { show_panel(*app); });
    }
    diagnostics::track(*ctx.tracker, "clip_captured",
                       nlohmann::json{{"content_type", task.kind},
                                      {"source_app", task.source_app.value_or("unknown")}});
    std::uint64_t max_clips = ctx.settings->lock()->max_clips;
    try {
        prune_clips(db, max_clips);
    } catch (const std::exception&) {
    }
    purge_tombstones_hourly(db, clipboard_state(*ctx.app));
}

void SerialTaskQueue::post(framework::App& app, std::function<void()> task) {
    bool start = false;
    {
        std::lock_guard g(shared_->mutex);
        shared_->tasks.push_back(std::move(task));
        if (!shared_->running) shared_->running = start = true;
    }
    if (start) {
        auto shared = shared_;
        app.spawn([shared] { drain(shared); });
    }
}

void SerialTaskQueue::drain(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard g(shared->mutex);
            if (shared->tasks.empty()) {
                shared->running = false;
                return;
            }
            task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            framework::log::error(kCaptureStoreTarget, fmt::format("[clipboard] store task failed: {}", e.what()));
        }
    }
}

}  // namespace nimbrel::clipboard
