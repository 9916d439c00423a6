#include "translate/translate_client.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "base/sanitize.hpp"
#include "base/identity.hpp"
#include "clipboard/text_util.hpp"
#include "config/wire_values.hpp"
#include "framework/log.hpp"
#include "net/json_reply.hpp"
#include "translate/sse_stream.hpp"

namespace nimbrel::translate {
namespace {

constexpr const char* kTranslateClientTarget = "nimbrel_lib::translate";

bool retryable_status(long status) {
    return (status >= 500 && status <= 599) || status == 408 || status == 425 || status == 429;
}

bool retryable_failure(net::FailureKind kind) {
    return kind == net::FailureKind::Connect || kind == net::FailureKind::Timeout || kind == net::FailureKind::Send;
}

// The status and the start of the body: the text goes to the page and the log, and the body is
// whatever the server chose to send.
std::string api_error(long status, std::string_view body) {
    return "API error " + net::status_text(status) + ": " + net::service_text(base::to_valid_utf8(body));
}

// A blocking reply's texts: its top-level `text` and the joined texts of its content blocks.
struct ReplyText {
    std::optional<std::string> top_text;
    std::string joined;
};

base::Result<ReplyText> read_reply_text(std::string_view reply) {
    auto doc = net::parse_reply_json(reply);
    if (!doc) return base::failure(std::move(doc.error()));
    if (!doc->is_object()) return base::failure("invalid type, expected a response object");
    auto top_text = net::read_optional_string(*doc, "text");
    if (!top_text) return base::failure(std::move(top_text.error()));
    ReplyText out{std::move(*top_text), {}};
    auto content = doc->find("content");
    if (content == doc->end() || content->is_null()) return out;
    if (!content->is_array()) return base::failure("invalid type for `content`, expected an array");
    for (const auto& block : *content) {
        if (!block.is_object()) return base::failure("invalid type for a content block, expected an object");
        auto piece = net::read_optional_string(block, "text");
        if (!piece) return base::failure(std::move(piece.error()));
        if (*piece) out.joined += **piece;
    }
    return out;
}

}  // namespace

std::string build_translate_request(std::string_view model, std::string_view system, std::string_view user,
                                    std::string_view text, bool stream) {
    std::string content = user.empty() ? std::string(text) : std::string(user) + "\n" + std::string(text);
    nlohmann::ordered_json message;
    message["role"] = "user";
    message["content"] = std::move(content);
    nlohmann::ordered_json body;
    body["model"] = std::string(model);
    body["max_tokens"] = std::uint32_t{8192};
    body["stream"] = stream;
    body["system"] = std::string(system);
    body["messages"] = nlohmann::ordered_json::array({message});
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<net::Header>> build_translate_headers(std::string_view session_id) {
    std::string cookie = "session_id=" + std::string(session_id);
    if (!net::valid_header_value(cookie)) return std::nullopt;
    return std::vector<net::Header>{{"Content-Type", "application/json"}, {"Cookie", std::move(cookie)}};
}

SendOutcome send_translate_request(const ClientConfig& config, const std::vector<net::Header>& headers,
                                   const std::string& body, bool stream, const PieceReader& reader) {
    std::optional<std::string> last_error;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) {
            framework::log::warn(kTranslateClientTarget, fmt::format("[Translate] retry attempt {}/3 after error: {}", attempt,
                                           last_error.value_or("(unknown)")));
            std::this_thread::sleep_for(config.retry_pauses[static_cast<std::size_t>(attempt - 2)]);
        }
        net::Request request;
        request.method = "POST";
        request.url = config.base + std::string(kTranslatePath);
        // The client's default headers first, then this request's own.
        request.headers = {{"User-Agent", config::user_agent()},
                           {"VR-AppId", std::string(config::kProductAppId)},
                           {"VR-Version", std::string(base::kVersion)},
                           {"VR-Channel", std::string(config::kWire.channel)}};
        request.headers.insert(request.headers.end(), headers.begin(), headers.end());
        request.body = body;
        request.policy.connect_timeout = std::chrono::seconds(10);
        request.policy.total_timeout = config.attempt_timeout;
        if (stream) request.policy.body_stall_timeout = config.stall_timeout;

        auto outcome = net::send_stream(request, [&](long, std::string_view piece) { return reader(piece); });
        if (outcome.ok()) {
            const long status = outcome.response->status;
            if (status >= 200 && status <= 299) return {SendOutcome::Kind::Completed, {}};
            last_error = api_error(status, outcome.response->body);
            if (retryable_status(status) && attempt < 3) continue;
            return {SendOutcome::Kind::RequestError, *last_error};
        }
        const long head = outcome.head_status;
        if (head >= 200 && head <= 299) {
            // The reply was accepted; what failed is reading its body, which is never retried.
            if (outcome.failure == net::FailureKind::Stalled) return {SendOutcome::Kind::Stalled, {}};
            if (outcome.error == "body reader stopped") return {SendOutcome::Kind::ReaderStopped, {}};
            return {SendOutcome::Kind::ReadError, outcome.error};
        }
        if (head != 0) {
            // An error reply whose body could not be read (or passed the size limit): its
            // status decides.
            last_error = api_error(head, outcome.failure == net::FailureKind::TooLarge ? outcome.error : "");
            if (retryable_status(head) && attempt < 3) continue;
            return {SendOutcome::Kind::RequestError, *last_error};
        }
        last_error = "Request failed: " + outcome.error;
        if (retryable_failure(outcome.failure) && attempt < 3) continue;
        return {SendOutcome::Kind::RequestError, *last_error};
    }
    return {SendOutcome::Kind::RequestError, last_error.value_or("(unknown)")};
}

base::Result<std::string> translate_blocking(const ClientConfig& config, std::string_view session_id,
                                             std::string_view model, std::string_view system, std::string_view user,
                                             std::string_view text) {
    framework::log::debug(kTranslateClientTarget, fmt::format("[Translate] Blocking request, model={}", model));
    auto headers = build_translate_headers(session_id);
    if (!headers) return base::failure(std::string(kInvalidSessionText));
    std::string reply;
    auto sent = send_translate_request(config, *headers, build_translate_request(model, system, user, text, false),
                                       false, [&](std::string_view piece) {
                                           reply.append(piece);
                                           return true;
                                       });
    if (sent.kind == SendOutcome::Kind::RequestError) return base::failure(sent.error);
    if (sent.kind != SendOutcome::Kind::Completed) {
        return base::failure("Failed to parse response: " + sent.error);
    }
    auto read = read_reply_text(reply);
    if (!read) return base::failure("Failed to parse response: " + read.error());
    auto& [top_text, joined] = *read;
    std::string result;
    if (!joined.empty()) {
        result = std::move(joined);
    } else if (top_text) {
        result = *top_text;
    } else {
        return base::failure(std::string("Model returned no text content. This can happen when the response contains only "
                                  "tool-use or thinking blocks \u2014 try a different model."));
    }
    framework::log::debug(kTranslateClientTarget, fmt::format("[Translate] Blocking complete, {} bytes", result.size()));
    return result;
}

StreamResult stream_translation(const ClientConfig& config, const std::vector<net::Header>& headers,
                                std::string_view model, std::string_view system, std::string_view user,
                                std::string_view text, std::uint64_t id, const std::atomic<std::uint64_t>& generation,
                                const std::function<void(const std::string&)>& on_chunk) {
    SseStream sse(on_chunk);
    std::optional<std::string> stream_error;
    bool superseded = false;
    auto sent = send_translate_request(config, headers, build_translate_request(model, system, user, text, true), true,
                                       [&](std::string_view piece) {
                                           if (generation.load() != id) {
                                               superseded = true;
                                               return false;
                                           }
                                           const auto step = sse.feed(piece);
                                           if (!step) {
                                               stream_error = step.error();
                                               return false;
                                           }
                                           if (*step == SseStream::Step::Done) return false;
                                           if (generation.load() != id) {
                                               superseded = true;
                                               return false;
                                           }
                                           return true;
                                       });
    auto failed = [](std::string error) { return StreamResult{StreamResult::Kind::Failed, {}, std::move(error)}; };
    switch (sent.kind) {
        case SendOutcome::Kind::RequestError: return failed(sent.error);
        case SendOutcome::Kind::Stalled: return failed("Stream stalled \u2014 no data for 30 seconds.");
        case SendOutcome::Kind::ReadError: return failed("Stream read error: " + sent.error);
        case SendOutcome::Kind::ReaderStopped:
        case SendOutcome::Kind::Completed: break;
    }
    if (stream_error) return failed(std::move(*stream_error));
    if (superseded && !sse.done()) {
        framework::log::debug(kTranslateClientTarget, fmt::format("[Translate] Stream id={} superseded; aborting", id));
        return {StreamResult::Kind::Superseded, {}, "Stream superseded by newer translation"};
    }
    // A 2xx stream that gave no text (its events unreadable, or none carried any) is a failure,
    // whether or not it ended with message_stop: an empty translation would read as a success.
    // A body that ends without message_stop after some text finishes with that text.
    if (clipboard::trim_unicode_space(sse.text()).empty()) {
        sse.finish();
        return failed(std::string(kNoReadableTextText));
    }
    return {StreamResult::Kind::Finished, sse.finish(), {}};
}

}  // namespace nimbrel::translate
