#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::net {

struct Header {
    std::string name;
    std::string value;
};

// What a reply may bring. A JSON reply of the maker's service is a few kilobytes; these leave
// room for years of growth and none for a server that never stops sending.
inline constexpr std::uint64_t kJsonReplyLimit = std::uint64_t{8} << 20;
// The header lines of one exchange (interim and redirect replies included).
inline constexpr std::uint64_t kHeadLimit = std::uint64_t{256} << 10;
// How long a JSON exchange may take in all: a server that drips a byte now and then passes the
// low-speed limit, and would otherwise hold its caller for as long as it keeps dripping.
inline constexpr std::chrono::seconds kJsonDeadline{120};

// What one caller wants of a transfer. Nothing is shared between requests: no cookie jar, no
// connection reuse the caller could notice, no header libcurl would add on its own.
struct RequestPolicy {
    bool follow_redirects = false;
    // Zero: no limit.
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds total_timeout{0};
    // Gives up when fewer than one byte a second arrives for this long (zero: never).
    std::chrono::seconds low_speed_window{0};
    // Gives up when, once the reply's head has arrived, no piece of its body comes for this long
    // (zero: never). The outcome then says `stalled`.
    std::chrono::milliseconds body_stall_timeout{0};
    // The most body bytes the reply may bring, whoever takes them (Response::body or a reader);
    // one more ends the transfer as `TooLarge`, and so does a larger Content-Length before any
    // body comes (zero: no limit). An announced length never reserves memory.
    std::uint64_t max_body_bytes = kJsonReplyLimit;
    // Gives up as `TooSlow` when, once min_rate_after has passed since the transfer began, fewer
    // than this many body bytes a second have come on average (zero: never). For transfers too
    // long for a total deadline.
    std::uint64_t min_average_rate = 0;
    std::chrono::seconds min_rate_after{0};
};

// The policy of requests that hold a flag or a lock while they wait: a silent server must not
// wedge the feature behind them.
inline RequestPolicy guarded_policy() {
    RequestPolicy p;
    p.connect_timeout = std::chrono::seconds(10);
    p.low_speed_window = std::chrono::seconds(30);
    return p;
}

// The policy of a JSON exchange with the maker's service: guarded, within kJsonDeadline in all
// and kJsonReplyLimit in size.
inline RequestPolicy json_policy() {
    RequestPolicy p = guarded_policy();
    p.total_timeout = kJsonDeadline;
    p.max_body_bytes = kJsonReplyLimit;
    return p;
}

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent in this order and only these (the transport adds Host and, with a body,
    // Content-Length).
    std::vector<Header> headers;
    std::optional<std::string> body;
    RequestPolicy policy;
};

struct Response {
    long status = 0;
    // Every header line of the final reply, in the order received, names as sent.
    std::vector<Header> headers;
    std::string body;

    // The first header of that name (compared without case).
    std::optional<std::string> header(std::string_view name) const;
    // Every value of headers of that name, in order.
    std::vector<std::string> headers_named(std::string_view name) const;
};

// Set from any thread to stop a running transfer; it then fails with "operation cancelled".
class CancelFlag {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// Why a transfer has no response. TooLarge: the reply passed a size limit; TooSlow: it came
// slower than the policy's minimum average rate.
enum class FailureKind { None, Connect, Timeout, Send, Stalled, TooLarge, TooSlow, Other };

// A finished transfer or why there is none.
struct Outcome {
    std::optional<Response> response;
    std::string error;  // set when there is no response
    FailureKind failure = FailureKind::None;
    // The status of the reply's head when one arrived before a failure (0: none did).
    long head_status = 0;
    bool ok() const { return response.has_value(); }
};

// Called with each piece of the body as it arrives; returning false stops the transfer (the
// outcome is then the error "body reader stopped"). With a reader, Response::body stays empty.
// A reader (or head reader) that throws ends the transfer with an error; nothing escapes into
// the transport.
using BodyReader = std::function<bool(std::string_view)>;
// Called once with the final reply's status and headers, before its first body piece (never for
// an empty body); returning false stops the transfer like a body reader does.
using HeadReader = std::function<bool(long status, const std::vector<Header>& headers)>;

// Sends one request and waits for the whole reply. A header value with CR or LF (or a name
// that is not a token) fails the request before anything is sent.
Outcome send(const Request& request, const CancelFlag* cancel = nullptr, const BodyReader& reader = {},
             const HeadReader& head = {});

// Called with the reply's status and each piece of its body as it arrives; returning false stops
// the transfer ("body reader stopped").
using StreamReader = std::function<bool(long status, std::string_view piece)>;

// Like send, but only the body of a 2xx reply goes to the reader, piece by piece; any other
// reply's body is kept in Response::body.
Outcome send_stream(const Request& request, const StreamReader& reader, const CancelFlag* cancel = nullptr);

// "8 MiB", "256 KiB", "1000 bytes": a limit as the error texts name it.
std::string byte_size_text(std::uint64_t bytes);

// "200 OK", "429 Too Many Requests", "599 <unknown status code>".
std::string status_text(long status);
// The canonical reason phrase, or empty for a number without one.
std::string_view reason_phrase(long status);

// Header names compare without case.
bool iequals(std::string_view a, std::string_view b);
// A Content-Length value as a number: plain decimal digits, at most 19 of them (so it fits in
// 64 bits); anything else gives none.
std::optional<std::uint64_t> content_length_value(std::string_view value);
// True when the name is an HTTP token.
bool valid_header_name(std::string_view name);
// True when the value may be sent as a header value: visible ASCII, spaces and tabs, and
// bytes above 0x7F; never CR, LF or other control bytes.
bool valid_header_value(std::string_view value);

}  // namespace nimbrel::net
