#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text targets X11 programs ask for, all made from one text: what the program offers for a
// text it writes, and what it adds to a content that came with only some of them (the X11
// counterpart of a clipboard that turns one text format into the others when it is written).
namespace nimbrel::platform {

struct TextTarget {
    std::string name;
    std::string type;  // the type the data is sent as
    std::vector<std::uint8_t> data;
};

// UTF8_STRING, text/plain;charset=utf-8, STRING, TEXT and text/plain, in that order. Each carries
// the text in UTF-8 but STRING, which is ISO 8859-1 with "?" for every character outside it; TEXT
// is sent as UTF8_STRING.
std::vector<TextTarget> text_targets(std::string_view utf8);

// A target's bytes by name; null when the content does not have it.
using FindTarget = std::function<const std::vector<std::uint8_t>*(std::string_view name)>;

// The text a content's text targets carry: that of the first of UTF8_STRING,
// text/plain;charset=utf-8, STRING, text/plain and TEXT it has, decoded as the clipboard reader
// decodes them (STRING as ISO 8859-1; text/plain and TEXT as UTF-8 when valid, else ISO 8859-1),
// up to a NUL. No value when it has none of them.
std::optional<std::string> offered_text(const FindTarget& find);

// The text targets the content lacks, made from its offered_text(); none when it has no text.
std::vector<TextTarget> missing_text_targets(const FindTarget& find);

// Adds to a content the text targets it lacks, each made into the writer's own kind of target by
// make(TextTarget); data_of(target) gives the bytes of a target the content has.
template <class Target, class DataOf, class Make>
void add_missing_text_targets(std::vector<Target>& targets, DataOf data_of, Make make) {
    const FindTarget find = [&](std::string_view name) -> const std::vector<std::uint8_t>* {
        for (const Target& t : targets) {
            if (t.name == name) return data_of(t);
        }
        return nullptr;
    };
    auto missing = missing_text_targets(find);
    for (auto& t : missing) targets.push_back(make(std::move(t)));
}

}  // namespace nimbrel::platform
