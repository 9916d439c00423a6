#include "net/json_reply.hpp"

#include <set>
#include <vector>

#include "framework/command_context.hpp"

namespace nimbrel::net {
namespace {

std::string quote_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace

base::Result<nlohmann::json> parse_reply_json(std::string_view text) {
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
        if (!duplicate.empty()) return base::failure("duplicate field `" + service_text(duplicate) + "`");
        return doc;
    } catch (const nlohmann::json::exception& e) {
        // The reader quotes the token it stopped at, which the reply chose and may be megabytes.
        std::string_view what = e.what();
        const auto bracket = what.find("] ");
        return base::failure(service_text(bracket == std::string_view::npos ? what : what.substr(bracket + 2)));
    }
}

base::Result<std::optional<std::int32_t>> read_i32(const nlohmann::json& object, const char* key, bool required) {
    auto it = object.find(key);
    if (it == object.end() || (!required && it->is_null())) {
        if (required) return base::failure(std::string("missing field `") + key + "`");
        return std::optional<std::int32_t>();
    }
    if (!it->is_number_integer() || it->get<std::int64_t>() < INT32_MIN || it->get<std::int64_t>() > INT32_MAX) {
        return base::failure(framework::json_take::describe(*it) + ", expected i32");
    }
    return it->get<std::int32_t>();
}

base::Result<std::optional<std::string>> read_optional_string(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return base::failure(framework::json_take::describe(*it) + ", expected a string");
    return it->get<std::string>();
}

base::Result<std::optional<bool>> read_optional_bool(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<bool>();
    if (!it->is_boolean()) return base::failure(framework::json_take::describe(*it) + ", expected a boolean");
    return it->get<bool>();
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
