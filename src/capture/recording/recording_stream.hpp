#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/loopback_file_server.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::capture {

// The recording the preview plays, streamed to its media player from the loopback file server:
// the player reads byte ranges as it plays and seeks, so a long recording is never held whole in
// the web process. One recording at a time, under an unguessable token, only while its preview
// window lives; nothing else is ever served.
class RecordingStreams {
public:
    // Shares the recording (a canonical path that passed the recordings-folder check) in place of
    // any earlier one. Its address path "/<token>/<file name>", or nothing with the error text
    // when the file cannot be looked at.
    std::optional<std::string> share(const std::filesystem::path& canonical, std::string& error);
    // A new preview window, now the open one; its Destroyed event withdraws what it shared.
    std::uint64_t next_preview();
    // True while the newest preview window lives.
    bool preview_open() const;
    // The preview window is gone: no preview is open any more when it was the newest. True when
    // the share belonged to it and was withdrawn.
    bool withdraw_for_preview(std::uint64_t preview);
    void withdraw();

    // The answer to one request: the shared file (whole, or the one byte range asked for) for the
    // exact address; 404 for anything else, also when the file at the path is no longer the file
    // that was checked (replaced, or a link now).
    platform::FileServerAnswer answer(const platform::FileServerRequest& request) const;

private:
    struct Share {
        std::string token;
        std::filesystem::path path;
        // What tells the checked file from one put in its place later (an inode number is
        // reused at once when a file is deleted and another created).
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec changed {};
        std::uint64_t preview = 0;
    };
    mutable std::mutex mutex_;
    std::optional<Share> share_;
    std::uint64_t preview_ = 0;
    bool preview_open_ = false;
};

// The address the preview's player loads the checked recording from
// ("http://127.0.0.1:<port>/<token>/<name>"), starting the server when needed; nothing when it
// cannot stream (the page then falls back to reading the file whole). Only the open preview
// window streams: the server never runs without a preview window that stops it when it goes.
std::optional<std::string> stream_recording(framework::App& app, const std::filesystem::path& canonical,
                                            const std::string& caller_label);
// A preview window opens: the number its close hands to close_recording_stream.
std::uint64_t recording_preview_opened(framework::App& app);
// The preview window is gone: its share is withdrawn and the server stops.
void close_recording_stream(framework::App& app, std::uint64_t preview);

}  // namespace nimbrel::capture
