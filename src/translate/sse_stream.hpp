#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nimbrel::translate {

// Reads the server-sent events of a streamed translation from received pieces cut anywhere (mid
// line, mid character): collects the translated text, remembers the stop reason, ends at
// `message_stop` and fails on an error event or an over-long line.
class SseStream {
public:
    static constexpr std::size_t kLineLimit = 1048576;
    static constexpr std::size_t kTextCap = 524288;
    static constexpr std::string_view kTruncationNotice =
        "\n\n[\u2026translation truncated: response exceeded max_tokens]";

    // Hears every piece of text as it is accepted.
    using ChunkSink = std::function<void(const std::string&)>;

    explicit SseStream(ChunkSink on_chunk) : on_chunk_(std::move(on_chunk)) {}

    enum class Step { More, Done };
    // Takes one received piece and handles every line it completes: whether the stream wants
    // more or is done, or why it failed. After Done or a failure the rest is not looked at, and
    // every later piece gets the same answer.
    base::Result<Step> feed(std::string_view piece);

    // The stream's end: adds the truncation notice after a max_tokens stop (and hears it as a
    // last chunk) and gives the whole text.
    std::string finish();

    bool done() const { return done_; }
    const std::string& text() const { return text_; }
    const std::optional<std::string>& stop_reason() const { return stop_reason_; }

private:
    base::Result<Step> handle_line(std::string_view raw);
    void add_text(const std::string& delta);

    ChunkSink on_chunk_;
    std::string buffer_;
    std::string text_;
    std::optional<std::string> stop_reason_;
    std::string error_;
    bool done_ = false;
};

}  // namespace nimbrel::translate
