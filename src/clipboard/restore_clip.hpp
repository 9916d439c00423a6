#pragma once
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "clipboard/clip_database.hpp"
#include "clipboard/clipboard_state.hpp"
#include "platform/platform.hpp"

namespace nimbrel::clipboard {

// Puts a stored clip back on the clipboard: its captured formats, else its text, picture or file
// list, and marks it as used. The clip's content-type name, or the error text ("Clip not found",
// a database, picture or clipboard error). The self-write counter is raised only for a write that
// happens and taken back when it fails.
base::Result<std::string> restore_clip_to_clipboard(DbState& db, const platform::Platform& p, ClipboardState& state,
                                                    std::int64_t id);

}  // namespace nimbrel::clipboard
