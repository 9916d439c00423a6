#include "framework/command_context.hpp"

#include <limits>

#include "base/sanitize.hpp"

namespace nimbrel::framework::json_take {
namespace {

std::string format_float(double d) {
    nlohmann::json j = d;
    return j.dump();
}

[[noreturn]] void mismatch(const nlohmann::json& value, const std::string& expected) {
    throw std::invalid_argument(describe(value) + ", expected " + expected);
}

template <class I>
I integer(const nlohmann::json& value, const char* name) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            throw std::invalid_argument("invalid value: integer `" + std::to_string(u) + "`, expected " + name);
        }
        return static_cast<I>(u);
    }
    if (value.is_number_integer()) {
        auto s = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (s < 0) throw std::invalid_argument("invalid value: integer `" + std::to_string(s) + "`, expected " + name);
            if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                throw std::invalid_argument("invalid value: integer `" + std::to_string(s) + "`, expected " + name);
            }
        } else {
            if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                s > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
                throw std::invalid_argument("invalid value: integer `" + std::to_string(s) + "`, expected " + name);
            }
        }
        return static_cast<I>(s);
    }
    mismatch(value, name);
}

// Each item is taken as convert<T> takes a single value.
template <class T>
std::vector<T> sequence(const nlohmann::json& value) {
    if (!value.is_array()) mismatch(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(convert<T>(item));
    return out;
}

}  // namespace

std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "invalid type: null";
        case nlohmann::json::value_t::boolean:
            return std::string("invalid type: boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "invalid type: integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "invalid type: floating point `" + format_float(value.get<double>()) + "`";
        case nlohmann::json::value_t::string: {
            // The value is quoted for recognition, not in full: a reply may hold megabytes. Only
            // its start is written out: each byte gives at least one byte of the quote, so nothing
            // past the cut's byte count reaches the cut, and a few more settle the last character.
            constexpr std::size_t kQuoted = 300;
            const auto& text = value.get_ref<const std::string&>();
            const nlohmann::json head = text.size() > kQuoted + 4 ? nlohmann::json(text.substr(0, kQuoted + 4)) : value;
            std::string quoted = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            if (quoted.size() > kQuoted) quoted = std::string(base::utf8_prefix(quoted, kQuoted)) + "\u2026";
            return "invalid type: string " + quoted;
        }
        case nlohmann::json::value_t::array: return "invalid type: sequence";
        case nlohmann::json::value_t::object: return "invalid type: map";
        default: return "invalid type: unknown";
    }
}

template <>
std::string convert<std::string>(const nlohmann::json& value) {
    if (!value.is_string()) mismatch(value, "a string");
    return value.get<std::string>();
}
template <>
bool convert<bool>(const nlohmann::json& value) {
    if (!value.is_boolean()) mismatch(value, "a boolean");
    return value.get<bool>();
}
template <>
std::int32_t convert<std::int32_t>(const nlohmann::json& value) {
    return integer<std::int32_t>(value, "i32");
}
template <>
std::int64_t convert<std::int64_t>(const nlohmann::json& value) {
    return integer<std::int64_t>(value, "i64");
}
template <>
std::uint32_t convert<std::uint32_t>(const nlohmann::json& value) {
    return integer<std::uint32_t>(value, "u32");
}
template <>
std::uint64_t convert<std::uint64_t>(const nlohmann::json& value) {
    return integer<std::uint64_t>(value, "u64");
}
template <>
double convert<double>(const nlohmann::json& value) {
    if (!value.is_number()) mismatch(value, "f64");
    return value.get<double>();
}
template <>
nlohmann::json convert<nlohmann::json>(const nlohmann::json& value) {
    return value;
}
template <>
std::vector<std::string> convert<std::vector<std::string>>(const nlohmann::json& value) {
    return sequence<std::string>(value);
}
template <>
std::vector<std::int64_t> convert<std::vector<std::int64_t>>(const nlohmann::json& value) {
    return sequence<std::int64_t>(value);
}

}  // namespace nimbrel::framework::json_take
