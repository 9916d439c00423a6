#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/loopback_file_server.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::capture {

// The videos the previews play, streamed to their media players from the loopback file server:
// the player reads byte ranges as it plays and seeks, so a long video is never held whole in the
// web process. One file for the recording preview and one for the clip preview, each under an
// unguessable token, only while its preview window lives; nothing else is ever served.
class RecordingStreams {
public:
    // Shares the recording (a canonical path that passed the recordings-folder check) in place of
    // any earlier one, for the latest recording preview. Its address path "/<token>/<file name>",
    // or the error text when the file cannot be looked at.
    base::Result<std::string> share(const std::filesystem::path& canonical);
    // Shares the clip preview's video (the canonical path of the clip's own file) in place of any
    // earlier one, for the clip preview window `owner` (from next_owner). Its address path
    // "/<token>/video<extension>": a file's own name may hold anything a path may.
    base::Result<std::string> share_clip_video(const std::filesystem::path& canonical, std::uint64_t owner);
    // A new recording preview window, now the open one; its Destroyed event withdraws what it
    // shared.
    std::uint64_t next_preview();
    // A number for another window that shares (the clip preview).
    std::uint64_t next_owner();
    // True while the newest recording preview window lives.
    bool preview_open() const;
    // The window is gone: no recording preview is open any more when it was the newest. True when
    // a share belonged to it and was withdrawn.
    bool withdraw_for_preview(std::uint64_t preview);
    void withdraw();
    // True when nothing is shared any more.
    bool empty() const;

    // The answer to one request: the shared file (whole, or the one byte range asked for) for the
    // exact address; 404 for anything else, also when the file at the path is no longer the file
    // that was checked (replaced, or a link now).
    platform::FileServerAnswer answer(const platform::FileServerRequest& request) const;

private:
    struct Share {
        std::string token;
        std::filesystem::path path;
        std::string name;  // the last part of its address
        std::string content_type;
        // What tells the checked file from one put in its place later (an inode number is
        // reused at once when a file is deleted and another created).
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec changed {};
        std::uint64_t preview = 0;
    };
    base::Result<Share> make_share(const std::filesystem::path& canonical, std::uint64_t owner) const;

    mutable std::mutex mutex_;
    std::optional<Share> share_;       // the recording preview's
    std::optional<Share> clip_share_;  // the clip preview's
    std::uint64_t counter_ = 0;
    std::uint64_t preview_ = 0;  // the latest recording preview
    bool preview_open_ = false;
};

// The address the preview's player loads the checked recording from
// ("http://127.0.0.1:<port>/<token>/<name>"), starting the server when needed; nothing when it
// cannot stream (the page then falls back to reading the file whole). Only the open recording
// preview window streams: the server never runs without a preview window that stops it when it
// goes.
std::optional<std::string> stream_recording(framework::App& app, const std::filesystem::path& canonical,
                                            const std::string& caller_label);
// The same for the clip preview window `owner` and its clip's video (a canonical path).
std::optional<std::string> stream_clip_video(framework::App& app, const std::filesystem::path& canonical,
                                             std::uint64_t owner);
// A recording preview window opens: the number its close hands to close_recording_stream.
std::uint64_t recording_preview_opened(framework::App& app);
// A clip preview window opens: the number for stream_clip_video and close_recording_stream.
std::uint64_t clip_preview_opened(framework::App& app);
// The preview window is gone: its share is withdrawn, and the server stops once nothing is shared.
void close_recording_stream(framework::App& app, std::uint64_t preview);

}  // namespace nimbrel::capture
