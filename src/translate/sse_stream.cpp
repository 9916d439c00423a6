#include "translate/sse_stream.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/sanitize.hpp"
#include "clipboard/text_util.hpp"
#include "framework/log.hpp"
#include "net/json_reply.hpp"

namespace nimbrel::translate {
namespace {

constexpr const char* kSseStreamTarget = "nimbrel_lib::translate";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An optional text field; a value of another type makes the event unreadable.
bool optional_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out, std::string& error) {
    return net::read_optional_string(object, key, out, error);
}

// An optional object field (null counts as absent).
bool optional_object(const nlohmann::json& object, const char* key, const nlohmann::json*& out, std::string& error) {
    out = nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_object()) {
        error = fmt::format("invalid type for `{}`, expected an object", key);
        return false;
    }
    out = &*it;
    return true;
}

}  // namespace

SseStream::Step SseStream::feed(std::string_view piece) {
    if (done_) return Step::Done;
    if (!error_.empty()) return Step::Failed;
    buffer_.append(piece);
    if (buffer_.size() > kLineLimit) {
        error_ = "Stream aborted: line buffer exceeded 1048576 bytes without newline";
        return Step::Failed;
    }
    std::size_t start = 0;
    Step step = Step::More;
    while (step == Step::More) {
        const auto lf = buffer_.find('\n', start);
        if (lf == std::string::npos) break;
        step = handle_line(std::string_view(buffer_).substr(start, lf + 1 - start));
        start = lf + 1;
    }
    buffer_.erase(0, start);
    return step;
}

SseStream::Step SseStream::handle_line(std::string_view raw) {
    const std::string decoded = base::to_valid_utf8(raw);
    const std::string_view line = clipboard::trim_unicode_space(decoded);
    if (line.empty() || starts_with(line, ":") || starts_with(line, "event:")) return Step::More;
    std::string_view payload;
    if (starts_with(line, "data: ")) {
        payload = line.substr(6);
    } else if (starts_with(line, "data:")) {
        payload = line.substr(5);
    } else {
        return Step::More;
    }

    std::string error;
    auto event = net::parse_reply_json(payload, error);
    const nlohmann::json* delta = nullptr;
    const nlohmann::json* failure = nullptr;
    std::optional<std::string> type, text, stop_reason, error_type, error_message;
    const bool readable = event && event->is_object() && optional_text(*event, "type", type, error) &&
                          optional_object(*event, "delta", delta, error) &&
                          optional_object(*event, "error", failure, error) &&
                          (!delta || (optional_text(*delta, "text", text, error) &&
                                      optional_text(*delta, "stop_reason", stop_reason, error))) &&
                          (!failure || (optional_text(*failure, "type", error_type, error) &&
                                        optional_text(*failure, "message", error_message, error)));
    if (!readable) {
        if (event && !event->is_object() && error.empty()) error = "invalid type, expected an event object";
        framework::log::debug(kSseStreamTarget, "[Translate] SSE event parse failed: " + error);
        return Step::More;
    }
    if (failure) {
        error_ = "API error: " + net::service_text(error_message.value_or("unknown"));
        if (error_type) error_ += " (" + net::service_text(*error_type) + ")";
        return Step::Failed;
    }
    if (!type) return Step::More;
    if (*type == "content_block_delta") {
        if (text) add_text(*text);
    } else if (*type == "message_delta") {
        if (stop_reason) stop_reason_ = stop_reason;
    } else if (*type == "message_stop") {
        framework::log::debug(kSseStreamTarget, "[Translate] Stream complete (message_stop)");
        done_ = true;
        return Step::Done;
    }
    return Step::More;
}

void SseStream::add_text(const std::string& delta) {
    if (delta.empty() || text_.size() >= kTextCap) return;
    const std::size_t room = kTextCap - text_.size();
    if (delta.size() <= room) {
        text_ += delta;
        if (on_chunk_) on_chunk_(delta);
        return;
    }
    const std::string head(base::utf8_prefix(delta, room));
    if (head.empty()) {
        text_ += "\uFFFD";
        return;
    }
    text_ += head;
    if (on_chunk_) on_chunk_(head);
}

std::string SseStream::finish() {
    framework::log::debug(kSseStreamTarget, fmt::format("[Translate] Stream finished, total={} bytes, stop_reason={}", text_.size(),
                                    net::debug_form(stop_reason_)));
    if (stop_reason_ && *stop_reason_ == "max_tokens") {
        const std::string notice(kTruncationNotice);
        text_ += notice;
        if (on_chunk_) on_chunk_(notice);
    }
    return text_;
}

}  // namespace nimbrel::translate
