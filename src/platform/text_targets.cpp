#include "platform/text_targets.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

#include "base/sanitize.hpp"
#include "platform/selection_reader.hpp"

namespace nimbrel::platform {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// ISO 8859-1 for the old STRING target; characters outside it become "?".
std::vector<std::uint8_t> latin1_or_question_marks(std::string_view utf8) {
    const std::string valid = base::to_valid_utf8(utf8);
    std::vector<std::uint8_t> out;
    out.reserve(valid.size());
    for (const char* p = valid.c_str(); p < valid.c_str() + valid.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        out.push_back(c < 0x100 ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>('?'));
    }
    return out;
}

std::string up_to_nul(std::string text) {
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

// Every target text_targets() makes.
constexpr std::array<std::string_view, 5> kTextTargetNames = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                                               "TEXT", "text/plain"};

}  // namespace

std::vector<TextTarget> text_targets(std::string_view utf8) {
    const auto utf8_bytes = bytes_of(utf8);
    return {
        {"UTF8_STRING", "UTF8_STRING", utf8_bytes},
        {"text/plain;charset=utf-8", "text/plain;charset=utf-8", utf8_bytes},
        {"STRING", "STRING", latin1_or_question_marks(utf8)},
        {"TEXT", "UTF8_STRING", utf8_bytes},
        {"text/plain", "text/plain", utf8_bytes},
    };
}

std::optional<std::string> offered_text(const FindTarget& find) {
    for (std::string_view name : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "text/plain", "TEXT"}) {
        const auto* data = find(name);
        if (data == nullptr) continue;
        const std::string raw(data->begin(), data->end());
        if (name == "STRING" || ((name == "text/plain" || name == "TEXT") && !base::is_valid_utf8(raw))) {
            return up_to_nul(latin1_to_utf8(*data));
        }
        return up_to_nul(base::to_valid_utf8(raw));
    }
    return std::nullopt;
}

std::vector<TextTarget> missing_text_targets(const FindTarget& find) {
    // A content written as text has them all: nothing to decode, convert or copy.
    if (std::all_of(kTextTargetNames.begin(), kTextTargetNames.end(),
                    [&find](std::string_view name) { return find(name) != nullptr; })) {
        return {};
    }
    auto text = offered_text(find);
    if (!text) return {};
    std::vector<TextTarget> missing;
    for (auto& t : text_targets(*text)) {
        if (find(t.name) == nullptr) missing.push_back(std::move(t));
    }
    return missing;
}

}  // namespace nimbrel::platform
