#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

namespace nimbrel::net {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* handle = nullptr;
    const CancelFlag* cancel = nullptr;
    const BodyReader* reader = nullptr;
    const HeadReader* head = nullptr;
    bool head_seen = false;
    const StreamReader* stream_reader = nullptr;
    Response response;
    bool reader_stopped = false;
    bool head_done = false;
    bool stalled = false;
    std::chrono::milliseconds stall_timeout{0};
    std::chrono::steady_clock::time_point last_piece{};
    // Limits of the policy and what came so far.
    bool head_request = false;
    std::uint64_t max_body = 0;
    std::uint64_t body_bytes = 0;
    std::uint64_t head_bytes = 0;
    std::uint64_t min_rate = 0;
    std::chrono::seconds min_rate_after{0};
    std::chrono::steady_clock::time_point started{};
    bool body_too_large = false;
    bool head_too_large = false;
    bool too_slow = false;
    // Set when a callback failed (a reader threw, memory ran out). Fixed storage: recording the
    // failure must not allocate.
    const char* callback_failure = nullptr;
    std::array<char, 256> callback_what{};
};

long current_status(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Runs a callback's work; an exception becomes the transfer's failure and the value that makes
// libcurl stop, since nothing may unwind through its C frames.
template <class Result, class Work>
Result contained(Transfer* t, Result stop, Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        t->callback_failure = "out of memory while receiving the reply";
    } catch (const std::exception& e) {
        t->callback_failure = "the reply could not be taken: ";
        std::snprintf(t->callback_what.data(), t->callback_what.size(), "%s", e.what());
    } catch (...) {
        t->callback_failure = "the reply could not be taken";
    }
    return stop;
}

std::size_t take_body(Transfer* t, char* data, std::size_t n) {
    if (t->cancel && t->cancel->cancelled()) return 0;
    t->last_piece = std::chrono::steady_clock::now();
    t->body_bytes += n;
    if (t->max_body > 0 && t->body_bytes > t->max_body) {
        t->body_too_large = true;
        return 0;
    }
    if (!t->head_seen && t->head && *t->head) {
        t->head_seen = true;
        if (!(*t->head)(current_status(t->handle), t->response.headers)) {
            t->reader_stopped = true;
            return 0;
        }
    }
    if (t->stream_reader && *t->stream_reader) {
        const long status = current_status(t->handle);
        if (status >= 200 && status <= 299) {
            if (!(*t->stream_reader)(status, std::string_view(data, n))) {
                t->reader_stopped = true;
                return 0;
            }
            return n;
        }
    }
    if (t->reader && *t->reader) {
        if (!(*t->reader)(std::string_view(data, n))) {
            t->reader_stopped = true;
            return 0;
        }
        return n;
    }
    t->response.body.append(data, n);
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return contained(t, std::size_t{0}, [&] { return take_body(t, data, size * count); });
}

// True when the head announces a body above the limit (a Content-Length that is not a plain
// number is libcurl's to refuse).
bool announces_too_much(const Transfer& t) {
    if (t.max_body == 0 || t.head_request) return false;
    for (const auto& h : t.response.headers) {
        if (!iequals(h.name, "Content-Length")) continue;
        const auto length = content_length_value(h.value);
        if (length && *length > t.max_body) return true;
    }
    return false;
}

std::size_t take_header(Transfer* t, char* data, std::size_t n) {
    t->head_bytes += n;
    if (t->head_bytes > kHeadLimit) {
        t->head_too_large = true;
        return 0;
    }
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim (100) or redirect reply came before; keep only the last.
        t->response.headers.clear();
        t->head_done = false;
        return n;
    }
    if (line.empty()) {
        // The end of a head; the stall clock starts here.
        const long status = current_status(t->handle);
        if (status >= 200) {
            t->head_done = true;
            t->last_piece = std::chrono::steady_clock::now();
            if (announces_too_much(*t)) {
                t->body_too_large = true;
                return 0;
            }
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return contained(t, std::size_t{0}, [&] { return take_header(t, data, size * count); });
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->cancelled()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (t->stall_timeout.count() > 0 && t->head_done && now - t->last_piece >= t->stall_timeout) {
        t->stalled = true;
        return 1;
    }
    if (t->min_rate > 0 && now - t->started >= t->min_rate_after) {
        const double seconds = std::chrono::duration<double>(now - t->started).count();
        if (static_cast<double>(t->body_bytes) < static_cast<double>(t->min_rate) * seconds) {
            t->too_slow = true;
            return 1;
        }
    }
    return 0;
}

FailureKind failure_kind(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
            return FailureKind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::Timeout;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return FailureKind::Send;
        default:
            return FailureKind::Other;
    }
}

bool has_header(const Request& r, std::string_view name) {
    return std::any_of(r.headers.begin(), r.headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::uint64_t> content_length_value(std::string_view value) {
    if (value.empty() || value.size() > 19 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoull(std::string(value));
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kTokenMarks.find(c) != std::string_view::npos;
    });
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::vector<std::string> Response::headers_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& h : headers) {
        if (iequals(h.name, name)) out.push_back(h.value);
    }
    return out;
}

bool valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

namespace {

Outcome perform(const Request& request, const CancelFlag* cancel, const BodyReader* reader,
                const StreamReader* stream_reader, const HeadReader* head_reader) {
    for (const auto& h : request.headers) {
        if (!valid_header_name(h.name)) return {std::nullopt, "invalid HTTP header name"};
        if (!valid_header_value(h.value)) return {std::nullopt, "invalid HTTP header value for " + h.name};
    }
    global_init();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return {std::nullopt, "HTTP client could not be created"};
    CURL* c = curl.get();

    // Every header goes through the list in the caller's order; what libcurl would add by
    // itself is switched off unless the caller sends it.
    curl_slist* raw = nullptr;
    for (const auto& h : request.headers) raw = curl_slist_append(raw, (h.name + ": " + h.value).c_str());
    if (!has_header(request, "Accept")) raw = curl_slist_append(raw, "Accept:");
    // A body would otherwise wait up to a second for a 100 Continue.
    if (!has_header(request, "Expect")) raw = curl_slist_append(raw, "Expect:");
    if (request.body && !has_header(request, "Content-Type")) raw = curl_slist_append(raw, "Content-Type:");
    std::unique_ptr<curl_slist, CurlFree> list(raw);

    Transfer t;
    t.handle = c;
    t.cancel = cancel;
    t.reader = reader;
    t.head = head_reader;
    t.stream_reader = stream_reader;
    t.stall_timeout = request.policy.body_stall_timeout;
    t.head_request = request.method == "HEAD";
    t.max_body = request.policy.max_body_bytes;
    t.min_rate = request.policy.min_average_rate;
    t.min_rate_after = request.policy.min_rate_after;
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.policy.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (request.policy.connect_timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.policy.connect_timeout.count()));
    }
    if (request.policy.total_timeout.count() > 0) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.policy.total_timeout.count()));
    }
    if (request.policy.low_speed_window.count() > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.policy.low_speed_window.count()));
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
        if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        } else if (request.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        }
    }

    t.started = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        const long head = t.head_done ? current_status(c) : 0;
        if (cancel && cancel->cancelled()) return {std::nullopt, "operation cancelled", FailureKind::Other, head};
        if (t.callback_failure) {
            return {std::nullopt, std::string(t.callback_failure) + t.callback_what.data(), FailureKind::Other, head};
        }
        if (t.stalled) return {std::nullopt, "no data received", FailureKind::Stalled, head};
        if (t.body_too_large) {
            return {std::nullopt, "the reply is larger than " + byte_size_text(t.max_body), FailureKind::TooLarge, head};
        }
        if (t.head_too_large) {
            return {std::nullopt, "the reply's head is larger than " + byte_size_text(kHeadLimit), FailureKind::TooLarge,
                    head};
        }
        if (t.too_slow) {
            return {std::nullopt, "the reply came slower than " + byte_size_text(t.min_rate) + " a second",
                    FailureKind::TooSlow, head};
        }
        if (t.reader_stopped) return {std::nullopt, "body reader stopped", FailureKind::Other, head};
        std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return {std::nullopt, text, failure_kind(rc), head};
    }
    const long status = current_status(c);
    t.response.status = status;
    return {std::move(t.response), {}, FailureKind::None, status};
}

}  // namespace

Outcome send(const Request& request, const CancelFlag* cancel, const BodyReader& reader, const HeadReader& head) {
    return perform(request, cancel, &reader, nullptr, &head);
}

Outcome send_stream(const Request& request, const StreamReader& reader, const CancelFlag* cancel) {
    return perform(request, cancel, nullptr, &reader, nullptr);
}

std::string byte_size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

std::string status_text(long status) {
    const auto phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace nimbrel::net
