#include "ocr/ocr_languages.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

namespace nimbrel::ocr {
namespace {

constexpr std::string_view kSuffix = ".traineddata";

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

}  // namespace

std::string recognition_data_dir(const platform::Environment& env) {
    if (auto prefix = env.get("TESSDATA_PREFIX"); prefix && !prefix->empty()) return *prefix;
    return std::string(kDefaultDataDir);
}

std::vector<std::string> list_traineddata(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
        auto code = name.substr(0, name.size() - kSuffix.size());
        if (code == "osd" || code == "equ") continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        out.push_back(std::move(code));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> data_code_for_locale(std::string_view locale) {
    const auto tag = lower(locale);
    const auto primary = tag.substr(0, tag.find_first_of("-_"));
    if (primary == "zh") {
        const bool traditional = tag.find("tw") != std::string::npos || tag.find("hk") != std::string::npos ||
                                 tag.find("mo") != std::string::npos || tag.find("hant") != std::string::npos;
        return std::string(traditional ? "chi_tra" : "chi_sim");
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kCodes = {{
        {"ar", "ara"}, {"de", "deu"}, {"en", "eng"}, {"es", "spa"}, {"fr", "fra"}, {"he", "heb"},
        {"hi", "hin"}, {"id", "ind"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"ms", "msa"},
        {"nl", "nld"}, {"pl", "pol"}, {"pt", "por"}, {"ru", "rus"}, {"th", "tha"},
    }};
    for (const auto& [tag_code, data] : kCodes) {
        if (primary == tag_code) return std::string(data);
    }
    return std::nullopt;
}

std::optional<std::string> choose_languages(const std::vector<std::string>& installed, std::string_view ui_locale) {
    if (installed.empty()) return std::nullopt;
    const auto has = [&](const std::string& code) { return std::find(installed.begin(), installed.end(), code) != installed.end(); };
    std::string chosen;
    if (auto code = data_code_for_locale(ui_locale); code && *code != "eng" && has(*code)) chosen = *code;
    if (has("eng")) chosen += chosen.empty() ? "eng" : "+eng";
    if (chosen.empty()) chosen = installed.front();
    return chosen;
}

}  // namespace nimbrel::ocr
