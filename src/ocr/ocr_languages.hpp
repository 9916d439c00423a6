#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

// Which recognition data to use: where it lives and which of the installed languages fit the
// user.
namespace nimbrel::ocr {

inline constexpr std::string_view kDefaultDataDir = "/usr/share/tesseract-ocr/5/tessdata";

// TESSDATA_PREFIX when set (the folder that holds the *.traineddata files), else Debian's folder.
std::string recognition_data_dir(const platform::Environment& env);

// The language codes of the *.traineddata files in the folder, sorted; the orientation and
// equation data are not languages. Nothing for a missing folder.
std::vector<std::string> list_traineddata(const std::string& dir);

// The data code of an interface language tag: "de-DE" gives "deu", "zh-TW" "chi_tra"; nothing
// for a language without data of its own.
std::optional<std::string> data_code_for_locale(std::string_view locale);

// The languages to recognise with, in tesseract's "a+b" form: the interface language's data,
// then English, as far as they are installed; else the first installed language; nothing when
// none is installed.
std::optional<std::string> choose_languages(const std::vector<std::string>& installed, std::string_view ui_locale);

}  // namespace nimbrel::ocr
