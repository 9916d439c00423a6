#include "base/strict_json.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace nimbrel::base {

std::optional<nlohmann::json> parse_strict_json(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    std::set<std::string> seen;
    bool repeated = false;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.begin(), text.end(),
                                    [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
                                        if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
                                            !seen.insert(parsed.get<std::string>()).second) {
                                            repeated = true;
                                        }
                                        return true;
                                    });
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (repeated) return std::nullopt;
    return doc;
}

}  // namespace nimbrel::base
