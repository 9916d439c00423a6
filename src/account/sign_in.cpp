#include "account/sign_in.hpp"

#include <algorithm>
#include <cctype>

#include "config/wire_values.hpp"
#include "framework/command_context.hpp"
#include "framework/deep_link_service.hpp"
#include "framework/log.hpp"
#include "net/json_reply.hpp"

namespace nimbrel::account {
namespace {

constexpr const char* kSignInTarget = "nimbrel_lib::auth";
constexpr std::string_view kCookieName = "session_id";

bool visible_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c < 0x7f);
    });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

net::Request auth_request(const std::string& url, std::vector<net::Header> headers) {
    net::Request r;
    r.url = url;
    r.headers = std::move(headers);
    // Redirects are the answer; a silent service must not leave the page waiting for ever.
    r.policy = net::json_policy();
    r.policy.follow_redirects = false;
    return r;
}

// The address parts a deep link is judged by.
struct LinkParts {
    std::string host;
    std::string path;
    std::string query;
};

base::Result<LinkParts> parse_link(std::string_view address) {
    const auto colon = address.find(':');
    const bool scheme_ok = colon != std::string_view::npos && colon > 0 &&
                           std::isalpha(static_cast<unsigned char>(address[0])) &&
                           std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                           });
    if (!scheme_ok) return base::failure("relative URL without a base");
    if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return base::failure("invalid character in the address");
    }
    std::string_view rest = address.substr(colon + 1);
    const auto fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    LinkParts parts;
    const auto q = rest.find('?');
    if (q != std::string_view::npos) {
        parts.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = std::min(rest.find('/'), rest.size());
        std::string_view authority = rest.substr(0, slash);
        const auto at = authority.rfind('@');
        if (at != std::string_view::npos) authority = authority.substr(at + 1);
        const auto port = authority.rfind(':');
        if (port != std::string_view::npos && authority.find(']') == std::string_view::npos) {
            authority = authority.substr(0, port);
        }
        parts.host = std::string(authority);
        parts.path = std::string(rest.substr(slash));
    } else {
        parts.path = std::string(rest);
    }
    return parts;
}

std::string quote_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += nlohmann::json(items[i]).dump();
    }
    return out + "]";
}

// The service's answer to a sign-in start.
struct LoginReply {
    std::int32_t status = 0;
    std::optional<std::string> redirect_url;
    std::optional<std::string> message;
};

// A reply of the sign-in service: one record (the type named in its error text) with its status.
struct StatusRecord {
    nlohmann::json doc;
    std::int32_t status = 0;
};

base::Result<StatusRecord> read_status_record(std::string_view body, const char* type_name) {
    auto doc = net::parse_reply_json(body);
    if (!doc) return base::failure(std::move(doc.error()));
    if (!doc->is_object()) return base::failure(framework::json_take::describe(*doc) + ", expected struct " + type_name);
    auto status = net::read_i32(*doc, "status", true);
    if (!status) return base::failure(std::move(status.error()));
    return StatusRecord{std::move(*doc), **status};
}

base::Result<LoginReply> read_login_reply(std::string_view body) {
    auto record = read_status_record(body, "AppLoginResponse");
    if (!record) return base::failure(std::move(record.error()));
    const auto& doc = record->doc;
    auto redirect_url = net::read_optional_string(doc, "redirect_url");
    if (!redirect_url) return base::failure(std::move(redirect_url.error()));
    auto message = net::read_optional_string(doc, "message");
    if (!message) return base::failure(std::move(message.error()));
    return LoginReply{record->status, std::move(*redirect_url), std::move(*message)};
}

// The service's answer to is_login: its status and, when it sent one, the account record.
struct IsLoginData {
    std::optional<std::string> id, email, name;
    std::optional<bool> is_login;
};
struct IsLoginReply {
    std::int32_t status = 0;
    std::optional<IsLoginData> data;
};

base::Result<IsLoginData> read_is_login_data(const nlohmann::json& data) {
    if (!data.is_object()) return base::failure(framework::json_take::describe(data) + ", expected struct IsLoginData");
    IsLoginData out;
    const std::pair<const char*, std::optional<std::string>*> texts[] = {
        {"pelta_id", &out.id}, {"pelta_email", &out.email}, {"pelta_name", &out.name}};
    for (const auto& [key, field] : texts) {
        auto text = net::read_optional_string(data, key);
        if (!text) return base::failure(std::move(text.error()));
        *field = std::move(*text);
    }
    auto is_login = net::read_optional_bool(data, "is_login");
    if (!is_login) return base::failure(std::move(is_login.error()));
    out.is_login = *is_login;
    return out;
}

base::Result<IsLoginReply> read_is_login_reply(std::string_view body) {
    auto record = read_status_record(body, "IsLoginResponse");
    if (!record) return base::failure(std::move(record.error()));
    const auto& doc = record->doc;
    IsLoginReply out{record->status, std::nullopt};
    if (auto data = doc.find("data"); data != doc.end() && !data->is_null()) {
        auto read = read_is_login_data(*data);
        if (!read) return base::failure(std::move(read.error()));
        out.data = std::move(*read);
    }
    return out;
}

}  // namespace

std::optional<std::string> extract_session_cookie(const std::vector<net::Header>& headers) {
    for (const auto& h : headers) {
        std::string lower = h.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower != "set-cookie" || !visible_ascii(h.value)) continue;
        // The cookie is the value's first name=value pair; its name must be exactly session_id.
        std::string_view pair = std::string_view(h.value).substr(0, std::min(h.value.find(';'), h.value.size()));
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = pair.substr(0, eq);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (name != kCookieName) continue;
        std::string_view value = pair.substr(eq + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        const auto amp = std::min(query.find('&'), query.size());
        std::string_view pair = query.substr(0, amp);
        query = amp < query.size() ? query.substr(amp + 1) : std::string_view();
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) {
            out.emplace_back(form_decode(pair), "");
        } else {
            out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
        }
    }
    return out;
}

std::vector<net::Header> sign_in_start_headers() {
    return {{"Accept", "application/json"},
            {"VR-AppId", std::string(config::kProductAppId)},
            {"VR-Version", base::kVersion},
            {"VR-Channel", std::string(config::kWire.channel)},
            {"User-Agent", config::user_agent()}};
}

std::vector<net::Header> session_request_headers(const std::string& session_id) {
    return {{"Cookie", "session_id=" + session_id},
            {"Accept", "application/json"},
            {"VR-AppId", std::string(config::kProductAppId)},
            {"VR-Version", base::kVersion},
            {"User-Agent", config::user_agent()}};
}

base::Result<void> auth_login(AuthManager& auth, const std::string& provider) {
    // A new attempt: the last one's failure is no longer the news.
    *auth.sign_in_error.lock() = std::nullopt;
    std::string path;
    if (provider == "google" || provider == "apple") {
        path = "/api/app_login?provider=" + provider + "&from=nimbrel";
    } else if (provider == "azure") {
        path = "/api/login?_from=nimbrel&json_response=1";
    } else {
        return base::failure("Unsupported provider: " + provider);
    }
    const std::string url = auth.service_base + path;
    framework::log::info(kSignInTarget, "[Auth] Calling login API (" + provider + "): " + url);
    const std::string who = "[Auth] start_login(" + provider + ") ";
    auto outcome = net::send(auth_request(url, sign_in_start_headers()));
    if (!outcome.ok()) {
        std::string text = "Request failed: " + outcome.error;
        framework::log::warn(kSignInTarget, who + text);
        return base::failure(std::move(text));
    }
    const auto& reply = *outcome.response;
    std::string content_type = reply.header("Content-Type").value_or("");
    if (!visible_ascii(content_type)) content_type.clear();
    const std::string temp_id = extract_session_cookie(reply.headers).value_or("");
    const std::string status = net::status_text(reply.status);
    framework::log::info(kSignInTarget, who + "http_status=" + status + " content_type='" + content_type +
                           "' has_session_cookie=" + (temp_id.empty() ? "false" : "true"));
    if (!temp_id.empty()) framework::log::info(kSignInTarget, "[Auth] Got temp session_id");

    auto login = read_login_reply(reply.body);
    if (!login) {
        framework::log::warn(kSignInTarget, who + "JSON parse failed: " + login.error() + " | http_status=" + status +
                               " | body[..500]=" + net::truncate_chars(reply.body, 500));
        return base::failure("Failed to parse response (status " + status + "): " + login.error());
    }
    const std::int32_t api_status = login->status;
    const std::optional<std::string>& redirect_url = login->redirect_url;
    std::optional<std::string>& message = login->message;
    if (message) *message = net::service_text(*message);
    if (api_status != 0 || !redirect_url) {
        framework::log::warn(kSignInTarget, who + "Login API error: status=" + std::to_string(api_status) +
                               " msg=" + net::debug_form(message) +
                               " body[..500]=" + net::truncate_chars(reply.body, 500));
        return base::failure("Login API error: status=" + std::to_string(api_status) +
                             ", msg=" + net::debug_form(message));
    }
    {
        auto guard = auth.pending.lock();
        *guard = PendingLogin{provider, temp_id,
                              auth.clock ? auth.clock->steady_now() : std::chrono::steady_clock::now()};
    }
    const std::string address =
        redirect_url->substr(0, 4) == "http" ? *redirect_url : auth.service_base + *redirect_url;
    framework::log::info(kSignInTarget, "[Auth] Opening browser: " + framework::loggable_link(address));
    // Only web addresses go to the browser: anything else the service might send (a file, a
    // custom scheme) would start another program.
    if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) {
        return base::failure("Failed to open browser: not a web address");
    }
    if (!auth.open_browser) return base::failure("Failed to open browser: no browser launcher");
    if (auto opened = auth.open_browser(address); !opened) {
        return base::failure("Failed to open browser: " + opened.error());
    }
    return {};
}

base::Result<AuthSnapshot> check_is_login(const std::string& service_base, const std::string& session_id) {
    auto outcome = net::send(auth_request(service_base + "/api/is_login", session_request_headers(session_id)));
    if (!outcome.ok()) return base::failure("is_login request failed: " + outcome.error);
    const auto& reply = *outcome.response;
    if (reply.status < 200 || reply.status > 299) {
        return base::failure("is_login returned status " + net::status_text(reply.status));
    }
    auto read = read_is_login_reply(reply.body);
    if (!read) return base::failure("Failed to parse is_login: " + read.error());
    const auto& [status, data] = *read;
    if (status != 0) return base::failure("is_login status: " + std::to_string(status));
    if (!data) return base::failure("No data in is_login response");
    return AuthSnapshot{data->id.value_or(""), data->email.value_or(""), data->name.value_or(""), "", true};
}

namespace {

// Puts a pending sign-in back, unless a newer sign-in started meanwhile.
void give_back(AuthManager& auth, const PendingLogin& pending) {
    auto guard = auth.pending.lock();
    if (!*guard) *guard = pending;
}

}  // namespace

DeepLinkOutcome handle_oauth_deeplink(AuthManager& auth, const std::string& address) {
    using Kind = DeepLinkOutcome::Kind;
    framework::log::info(kSignInTarget, "[Auth] Handling deep-link: " + framework::loggable_link(address));
    auto parts = parse_link(address);
    if (!parts) return {Kind::Failed, "Invalid URL: " + parts.error()};
    const std::string route = "/" + parts->host + parts->path;
    if (route != "/adb2c/api/auth") {
        framework::log::warn(kSignInTarget, "[Auth] Unknown deep-link path: " + framework::loggable_link(route));
        return {Kind::Ignored, {}};
    }
    std::optional<std::string> code, state, oauth_error, description;
    std::vector<std::string> keys;
    for (auto& [name, value] : parse_form_query(parts->query)) {
        if (std::find(keys.begin(), keys.end(), name) == keys.end()) keys.push_back(name);
        if (name == "code") code = value;
        else if (name == "state") state = value;
        else if (name == "error") oauth_error = value;
        else if (name == "error_description") description = value;
    }
    if (code.value_or("").empty()) {
        framework::log::error(kSignInTarget, "[Auth] OAuth deep-link missing code: error=" + net::debug_form(oauth_error) +
                                " description=" + net::debug_form(description) + " param_keys=" + quote_list(keys));
        const bool pending = auth.pending.lock()->has_value();
        return {Kind::Failed, "OAuth error: " + net::debug_form(oauth_error), pending};
    }
    // Only the sign-in this program started, and only for a while: a link from any web page
    // must not sign the user into someone else's account.
    std::lock_guard turn(auth.completing);
    std::optional<PendingLogin> pending;
    {
        auto guard = auth.pending.lock();
        pending = std::exchange(*guard, std::nullopt);
    }
    if (!pending) return {Kind::Failed, "No sign-in is pending: start the sign-in from the settings window"};
    // From here on every failure ends the user's own sign-in.
    auto failed = [](std::string text) { return DeepLinkOutcome{Kind::Failed, std::move(text), true}; };
    const auto now = auth.clock ? auth.clock->steady_now() : std::chrono::steady_clock::now();
    if (now - pending->started > kPendingLoginLifetime) {
        return failed("The sign-in has expired: start it again from the settings window");
    }
    const std::string& provider = pending->provider;
    std::string path;
    if (provider == "azure") {
        path = "/api/auth?json_response=1&code=" + percent_encode(*code) + "&state=" + percent_encode(state.value_or(""));
    } else {
        path = "/api/app_auth?json_response=1&from=nimbrel&provider=" + percent_encode(provider) +
               "&code=" + percent_encode(*code) + "&state=" + percent_encode(state.value_or(""));
    }
    const std::string url = auth.service_base + path;
    framework::log::info(kSignInTarget, "[Auth] Exchanging code via: " + url.substr(0, url.find('?')));
    auto outcome = net::send(auth_request(url, session_request_headers(pending->session_id)));
    if (!outcome.ok()) {
        // The code was never exchanged: the sign-in can still be completed, so it has not failed yet.
        give_back(auth, *pending);
        return {Kind::Failed, "Auth request failed: " + outcome.error};
    }
    const auto cookie = extract_session_cookie(outcome.response->headers);
    const std::string final_id = cookie.value_or(pending->session_id);
    framework::log::info(kSignInTarget, "[Auth] Got final session_id");
    auto check = check_is_login(auth.service_base, final_id);
    if (!check) {
        // No new session and the temporary one not signed in: the service refused the code (a
        // forged or stale link). The sign-in stays pending for its own link until it expires; a
        // code the service took (it sent a session) has been spent either way.
        if (!cookie) {
            framework::log::warn(kSignInTarget, "[Auth] The service refused the sign-in code; the sign-in stays pending");
            give_back(auth, *pending);
        }
        return cookie ? failed(check.error()) : DeepLinkOutcome{Kind::Failed, check.error()};
    }
    // The account id becomes the sync key's salt and the credential's name: it must exist.
    if (check->pelta_id.empty()) return failed("The service did not name the signed-in account");
    AuthSession session{final_id, check->pelta_id, check->email, check->user_name, provider};
    if (auto saved = save_auth_session(auth.data_dir, session, *auth.protector); !saved) return failed(saved.error());
    {
        auto guard = auth.session.lock();
        *guard = std::move(session);
    }
    framework::log::info(kSignInTarget, "[Auth] Login complete! User: " + check->user_name + " (" + check->email + ")");
    return {Kind::Completed, {}};
}

}  // namespace nimbrel::account
