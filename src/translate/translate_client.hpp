#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"

// The client of the maker's translation endpoint: the request body and headers, sending with
// retries, the blocking mode and the streamed mode.
namespace nimbrel::translate {

inline constexpr std::string_view kTranslatePath = "/api/nimbrel/translate";
inline constexpr std::string_view kInvalidSessionText = "Invalid session \u2014 please log in again.";
// A streamed reply that ended without any text to show.
inline constexpr std::string_view kNoReadableTextText =
    "The translation service sent no readable text. Please try again.";

// Where and how patiently requests are sent. Tests shorten the waits.
struct ClientConfig {
    std::string base;  // the service base, without a trailing slash
    std::chrono::milliseconds attempt_timeout{60000};
    std::chrono::milliseconds stall_timeout{30000};
    std::array<std::chrono::milliseconds, 2> retry_pauses{std::chrono::milliseconds(200), std::chrono::milliseconds(600)};
};

// The compact JSON body: model, max_tokens 8192, stream, system and one user message whose
// content is the user part, a line feed and the text (the text alone when the user part is empty).
std::string build_translate_request(std::string_view model, std::string_view system, std::string_view user,
                                    std::string_view text, bool stream);

// Content-Type and the session's Cookie; nothing when the id cannot go into a header.
std::optional<std::vector<net::Header>> build_translate_headers(std::string_view session_id);

// How a send ended.
struct SendOutcome {
    enum class Kind {
        Completed,      // a 2xx reply whose body the reader took to its end
        RequestError,   // no usable reply: error holds "Request failed: …" or "API error …"
        ReadError,      // a 2xx reply whose body could not be read: error holds the description
        Stalled,        // a 2xx reply whose body stopped coming for the stall time
        ReaderStopped,  // the reader asked to stop
    };
    Kind kind = Kind::Completed;
    std::string error;
};

// Receives each piece of a 2xx reply's body; false stops reading.
using PieceReader = std::function<bool(std::string_view)>;

// Sends the body with up to three attempts (pauses of 200 and 600 ms, retrying connection
// failures, time-outs, send failures and the statuses 5xx, 408, 425 and 429), each attempt limited
// to attempt_timeout. With stream, a body silent for stall_timeout ends as Stalled.
SendOutcome send_translate_request(const ClientConfig& config, const std::vector<net::Header>& headers,
                                   const std::string& body, bool stream, const PieceReader& reader);

// One whole, non-streamed translation: the text, or the error text.
base::Result<std::string> translate_blocking(const ClientConfig& config, std::string_view session_id,
                                                          std::string_view model, std::string_view system,
                                                          std::string_view user, std::string_view text);

// One streamed translation under the given stream id. Every piece of text is handed to on_chunk
// as it arrives; the stream stops as soon as generation moves past id. The whole text, or the
// error text (Kind says what happened).
struct StreamResult {
    enum class Kind { Finished, Failed, Superseded };
    Kind kind = Kind::Finished;
    std::string text;   // Finished: the whole translation
    std::string error;  // Failed and Superseded
};
StreamResult stream_translation(const ClientConfig& config, const std::vector<net::Header>& headers,
                                std::string_view model, std::string_view system, std::string_view user,
                                std::string_view text, std::uint64_t id, const std::atomic<std::uint64_t>& generation,
                                const std::function<void(const std::string&)>& on_chunk);

}  // namespace nimbrel::translate
