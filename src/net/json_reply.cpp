#include "net/json_reply.hpp"

#include <set>
#include <vector>

#include "framework/command_context.hpp"

namespace nimbrel::net {
namespace {

std::string quote_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace

std::optional<nlohmann::json> parse_reply_json(std::string_view text, std::string& error) {
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    auto cb = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        switch (event) {
            case nlohmann::json::parse_event_t::object_start: keys.emplace_back(); break;
            case nlohmann::json::parse_event_t::object_end: keys.pop_back(); break;
            case nlohmann::json::parse_event_t::key:
                if (!keys.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default: break;
        }
        return true;
    };
    try {
        auto doc = nlohmann::json::parse(text.begin(), text.end(), cb);
        if (!duplicate.empty()) {
            error = "duplicate field `" + service_text(duplicate) + "`";
            return std::nullopt;
        }
        return doc;
    } catch (const nlohmann::json::exception& e) {
        // The reader quotes the token it stopped at, which the reply chose and may be megabytes.
        std::string_view what = e.what();
        const auto bracket = what.find("] ");
        error = service_text(bracket == std::string_view::npos ? what : what.substr(bracket + 2));
        return std::nullopt;
    }
}

bool read_i32(const nlohmann::json& object, const char* key, bool required, std::optional<std::int32_t>& out,
              std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || (!required && it->is_null())) {
        if (required) error = std::string("missing field `") + key + "`";
        return !required;
    }
    if (!it->is_number_integer() || it->get<std::int64_t>() < INT32_MIN || it->get<std::int64_t>() > INT32_MAX) {
        error = framework::json_take::describe(*it) + ", expected i32";
        return false;
    }
    out = it->get<std::int32_t>();
    return true;
}

bool read_optional_string(const nlohmann::json& object, const char* key, std::optional<std::string>& out,
                          std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) {
        error = framework::json_take::describe(*it) + ", expected a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool read_optional_bool(const nlohmann::json& object, const char* key, std::optional<bool>& out, std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_boolean()) {
        error = framework::json_take::describe(*it) + ", expected a boolean";
        return false;
    }
    out = it->get<bool>();
    return true;
}

std::string debug_form(const std::optional<std::string>& value) {
    return value ? "Some(" + quote_text(*value) + ")" : std::string("None");
}

std::string truncate_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < count) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
        i += len;
        ++chars;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

std::string service_text(std::string_view text) {
    std::string cut = truncate_chars(text, kServiceTextChars);
    if (cut.size() < text.size()) cut += "\u2026";
    return cut;
}

}  // namespace nimbrel::net
