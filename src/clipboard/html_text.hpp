#pragma once
#include <string>
#include <string_view>

namespace nimbrel::clipboard {

// The readable text of an HTML fragment: the text of its elements without scripts, styles and the
// document head, a line break after each block, runs of blanks folded to one, trimmed. For
// clipboards that carry HTML without a plain-text form.
std::string html_to_plain_text(std::string_view html);

}  // namespace nimbrel::clipboard
