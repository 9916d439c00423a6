#include "capture/recording/recording_stream.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <limits>

#include "capture/recording/recording_log.hpp"
#include "capture/recording/recording_session.hpp"
#include "config/content_security_policy.hpp"
#include "config/local_file_scope.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

// 128 random bits as 32 hex digits.
std::optional<std::string> fresh_token() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    std::string hex;
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

// Equal texts, compared in a time that does not tell how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The media type by the name's extension; the player also looks at the bytes.
std::string video_type_of(const std::filesystem::path& path) {
    const std::string ext = lower_extension(path);
    if (ext == ".webm") return "video/webm";
    if (ext == ".mkv") return "video/x-matroska";
    if (ext == ".mov") return "video/quicktime";
    if (ext == ".avi") return "video/x-msvideo";
    return "video/mp4";
}

platform::FileServerAnswer bare(int status) {
    platform::FileServerAnswer a;
    a.status = status;
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

}  // namespace

base::Result<RecordingStreams::Share> RecordingStreams::make_share(const std::filesystem::path& canonical,
                                                                   std::uint64_t owner) const {
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return base::failure("not a regular file");
    auto token = fresh_token();
    if (!token) return base::failure("no random source");
    return Share{*token, canonical, canonical.filename().string(), video_type_of(canonical), st.st_dev, st.st_ino,
                 st.st_size, st.st_ctim, owner};
}

base::Result<std::string> RecordingStreams::share(const std::filesystem::path& canonical) {
    std::uint64_t owner = 0;
    {
        std::lock_guard g(mutex_);
        owner = preview_;
    }
    auto made = make_share(canonical, owner);
    if (!made) return base::failure(made.error());
    std::lock_guard g(mutex_);
    share_ = std::move(*made);
    return fmt::format("/{}/{}", share_->token, share_->name);
}

base::Result<std::string> RecordingStreams::share_clip_video(const std::filesystem::path& canonical,
                                                             std::uint64_t owner) {
    auto made = make_share(canonical, owner);
    if (!made) return base::failure(made.error());
    made->name = "video" + lower_extension(canonical);
    std::lock_guard g(mutex_);
    clip_share_ = std::move(*made);
    return fmt::format("/{}/{}", clip_share_->token, clip_share_->name);
}

std::uint64_t RecordingStreams::next_preview() {
    std::lock_guard g(mutex_);
    preview_ = ++counter_;
    preview_open_ = true;
    return preview_;
}

std::uint64_t RecordingStreams::next_owner() {
    std::lock_guard g(mutex_);
    return ++counter_;
}

bool RecordingStreams::preview_open() const {
    std::lock_guard g(mutex_);
    return preview_open_;
}

bool RecordingStreams::withdraw_for_preview(std::uint64_t preview) {
    std::lock_guard g(mutex_);
    if (preview == preview_) preview_open_ = false;
    bool withdrew = false;
    for (auto* slot : {&share_, &clip_share_}) {
        if (*slot && (*slot)->preview == preview) {
            slot->reset();
            withdrew = true;
        }
    }
    return withdrew;
}

void RecordingStreams::withdraw() {
    std::lock_guard g(mutex_);
    share_.reset();
}

bool RecordingStreams::empty() const {
    std::lock_guard g(mutex_);
    return !share_ && !clip_share_;
}

platform::FileServerAnswer RecordingStreams::answer(const platform::FileServerRequest& request) const {
    if (request.method != "GET" && request.method != "HEAD") {
        auto a = bare(405);
        a.headers.emplace_back("Allow", "GET, HEAD");
        return a;
    }
    // Exactly "/<token>/<file name>" of a share: no other path, no listing.
    const std::string_view path = request.path;
    if (path.size() < 2 || path[0] != '/') return bare(404);
    const auto slash = path.find('/', 1);
    if (slash == std::string_view::npos) return bare(404);
    std::optional<Share> share;
    {
        std::lock_guard g(mutex_);
        for (const auto* slot : {&share_, &clip_share_}) {
            if (*slot && same_secret(path.substr(1, slash - 1), (*slot)->token)) share = **slot;
        }
    }
    if (!share) return bare(404);
    if (path.substr(slash + 1) != share->name) return bare(404);

    // The file checked when it was shared, and no other: a link put in its place is not
    // followed, and a file put in its place has another inode.
    platform::OwnedFd fd(::open(share->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != share->device ||
        st.st_ino != share->inode || st.st_size != share->size || st.st_ctim.tv_sec != share->changed.tv_sec ||
        st.st_ctim.tv_nsec != share->changed.tv_nsec) {
        framework::log::warn(kRecordingLog, "[Recording] the shared recording is no longer the file that was checked");
        return bare(404);
    }
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    auto a = bare(200);
    a.headers.emplace_back("Accept-Ranges", "bytes");
    // The page draws frames into canvases: the player must load it as a CORS resource.
    a.headers.emplace_back("Access-Control-Allow-Origin", std::string(config::kAppOrigin));
    config::ByteRange range{0, size == 0 ? 0 : size - 1};
    const auto kind = request.range ? config::parse_byte_range(*request.range, size, range,
                                                               std::numeric_limits<std::uintmax_t>::max())
                                    : config::RangeKind::None;
    if (kind == config::RangeKind::Unsatisfiable) {
        a.status = 416;
        a.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return a;
    }
    if (kind == config::RangeKind::Satisfiable) {
        a.status = 206;
        a.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
    }
    a.content_type = share->content_type;
    a.file = std::move(fd);
    a.offset = range.first;
    a.length = size == 0 ? 0 : range.last - range.first + 1;
    return a;
}

namespace {

// Shares through `share` and starts the server for it; the full address or nothing (logged).
template <class ShareFn>
std::optional<std::string> stream_shared(framework::App& app, ShareFn share, const char* what) {
    auto streams = app.state().try_get<RecordingStreams>();
    auto server = app.platform().file_server;
    if (!streams || !server) return std::nullopt;
    auto address = share(*streams);
    std::weak_ptr<RecordingStreams> weak = streams;
    auto port = address.and_then([&](const auto&) {
        return server->start([weak](const platform::FileServerRequest& r) {
            auto s = weak.lock();
            return s ? s->answer(r) : platform::FileServerAnswer{};
        });
    });
    if (!port) {
        framework::log::warn(kRecordingLog,
                             fmt::format("[Recording] the preview cannot stream the {}: {}", what, port.error()));
        return std::nullopt;
    }
    return fmt::format("http://127.0.0.1:{}{}", *port, *address);
}

}  // namespace

std::optional<std::string> stream_recording(framework::App& app, const std::filesystem::path& canonical,
                                            const std::string& caller_label) {
    // Only the open recording preview streams: the server never runs without a window that stops
    // it when it goes.
    auto open = app.state().try_get<RecordingStreams>();
    if (!open || caller_label != kVideoPreviewLabel || !open->preview_open()) return std::nullopt;
    auto url = stream_shared(app, [&](RecordingStreams& s) { return s.share(canonical); }, "recording");
    if (!url) open->withdraw();
    return url;
}

std::optional<std::string> stream_clip_video(framework::App& app, const std::filesystem::path& canonical,
                                             std::uint64_t owner) {
    auto url = stream_shared(
        app, [&](RecordingStreams& s) { return s.share_clip_video(canonical, owner); }, "video");
    if (!url) {
        if (auto streams = app.state().try_get<RecordingStreams>()) streams->withdraw_for_preview(owner);
    }
    return url;
}

std::uint64_t recording_preview_opened(framework::App& app) {
    auto streams = app.state().try_get<RecordingStreams>();
    return streams ? streams->next_preview() : 0;
}

std::uint64_t clip_preview_opened(framework::App& app) {
    auto streams = app.state().try_get<RecordingStreams>();
    return streams ? streams->next_owner() : 0;
}

void close_recording_stream(framework::App& app, std::uint64_t preview) {
    auto streams = app.state().try_get<RecordingStreams>();
    if (!streams || !streams->withdraw_for_preview(preview) || !streams->empty()) return;
    if (auto server = app.platform().file_server) server->stop();
}

}  // namespace nimbrel::capture
