#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "settings/settings.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clip_records.hpp"
#include "clipboard/clipboard_state.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/app.hpp"

// Storing what the clipboard monitor captured: insert or mark used, announce, report, prune and
// purge.
namespace nimbrel::clipboard {

// The shared objects a capture is stored with.
struct CaptureContext {
    std::shared_ptr<framework::App> app;
    std::shared_ptr<settings::SettingsState> settings;
    std::shared_ptr<DbState> db;
    std::shared_ptr<diagnostics::Tracker> tracker;
    // Shows the panel after a capture when show_on_copy is set; runs on the main thread. Empty
    // until the panel exists, and then nothing is shown.
    std::function<void(framework::App&)> show_panel_after_capture;
};

// One capture on its way to the store.
struct CaptureTask {
    NewClip clip;
    std::string content_hash;
    std::string kind;  // "text", "html", "image" or "file_path"
    std::optional<std::string> source_app;
    // The kind with its sizes for log lines, as "text(12B)"; never the content.
    std::string description;
};

// A live clip with the same hash is only marked as used; a new one is inserted, announced with
// "clipboard-changed", optionally shown, reported as "clip_captured", and the history is pruned to
// max_clips, with a purge of old tombstones at most once an hour. The "captured" line is logged
// once the row is stored; a failed insert or mark is logged at error level with the kind and the
// database's reason. Failures are local to the task.
void store_captured_clip(CaptureContext& ctx, CaptureTask task);

// Deletes every unpinned live clip beyond the max_clips most recently used ones (with their
// formats and memberships). max_clips above the largest signed 64-bit value keeps everything.
void prune_clips(DbState& db, std::uint64_t max_clips);

// Deletes the tombstones whose updated_at sorts before the cutoff (RFC 3339 text); the number
// deleted.
int purge_deleted_clips(DbState& db, const std::string& cutoff);

// Purges tombstones older than 30 days unless a purge started less than 3601 s ago.
void purge_tombstones_hourly(DbState& db, ClipboardState& state);

// Runs tasks one after the other on the async runtime, in the order they were posted, so that two
// captures of the same content cannot both miss the hash lookup and insert twice.
class SerialTaskQueue {
public:
    // Queues the task; the queue runs on the application's async runtime.
    void post(framework::App& app, std::function<void()> task);

private:
    struct Shared {
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;
        bool running = false;
    };
    static void drain(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace nimbrel::clipboard
