#include "translate/sse_stream.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tuple>

#include "base/sanitize.hpp"
#include "clipboard/text_util.hpp"
#include "framework/log.hpp"
#include "net/json_reply.hpp"

namespace nimbrel::translate {
namespace {

constexpr const char* kSseStreamTarget = "nimbrel_lib::translate";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An optional object field (null counts as absent).
base::Result<const nlohmann::json*> optional_object(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_object()) return base::failure(fmt::format("invalid type for `{}`, expected an object", key));
    return &*it;
}

// What one event says; a field of the wrong type makes the event unreadable.
struct Event {
    std::optional<std::string> type, text, stop_reason;
    bool failed = false;
    std::optional<std::string> error_type, error_message;
};

base::Result<Event> read_event(std::string_view payload) {
    auto event = net::parse_reply_json(payload);
    if (!event) return base::failure(std::move(event.error()));
    if (!event->is_object()) return base::failure("invalid type, expected an event object");
    Event out;
    auto type = net::read_optional_string(*event, "type");
    if (!type) return base::failure(std::move(type.error()));
    out.type = std::move(*type);
    auto delta = optional_object(*event, "delta");
    if (!delta) return base::failure(std::move(delta.error()));
    auto failure = optional_object(*event, "error");
    if (!failure) return base::failure(std::move(failure.error()));
    // Each optional text of an object that came, in the order the event is read.
    const std::tuple<const nlohmann::json*, const char*, std::optional<std::string>*> texts[] = {
        {*delta, "text", &out.text},
        {*delta, "stop_reason", &out.stop_reason},
        {*failure, "type", &out.error_type},
        {*failure, "message", &out.error_message},
    };
    for (const auto& [object, key, field] : texts) {
        if (!object) continue;
        auto text = net::read_optional_string(*object, key);
        if (!text) return base::failure(std::move(text.error()));
        *field = std::move(*text);
    }
    out.failed = *failure != nullptr;
    return out;
}

}  // namespace

base::Result<SseStream::Step> SseStream::feed(std::string_view piece) {
    if (done_) return Step::Done;
    if (!error_.empty()) return base::failure(error_);
    buffer_.append(piece);
    if (buffer_.size() > kLineLimit) {
        error_ = "Stream aborted: line buffer exceeded 1048576 bytes without newline";
        return base::failure(error_);
    }
    std::size_t start = 0;
    base::Result<Step> step = Step::More;
    while (step && *step == Step::More) {
        const auto lf = buffer_.find('\n', start);
        if (lf == std::string::npos) break;
        step = handle_line(std::string_view(buffer_).substr(start, lf + 1 - start));
        start = lf + 1;
    }
    buffer_.erase(0, start);
    return step;
}

base::Result<SseStream::Step> SseStream::handle_line(std::string_view raw) {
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

    auto event = read_event(payload);
    if (!event) {
        framework::log::debug(kSseStreamTarget, "[Translate] SSE event parse failed: " + event.error());
        return Step::More;
    }
    if (event->failed) {
        error_ = "API error: " + net::service_text(event->error_message.value_or("unknown"));
        if (event->error_type) error_ += " (" + net::service_text(*event->error_type) + ")";
        return base::failure(error_);
    }
    if (!event->type) return Step::More;
    if (*event->type == "content_block_delta") {
        if (event->text) add_text(*event->text);
    } else if (*event->type == "message_delta") {
        if (event->stop_reason) stop_reason_ = event->stop_reason;
    } else if (*event->type == "message_stop") {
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
