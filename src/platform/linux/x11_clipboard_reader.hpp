#pragma once
#include <chrono>
#include <functional>

#include "platform/selection_reader.hpp"

namespace nimbrel::platform::linux_backend {

// The monitor's view of the X clipboard: the portable reading rules over the CLIPBOARD selection
// of a private connection, whose XFixes owner changes are the sequence number.
class X11ClipboardReader final : public SelectionClipboardReader {
public:
    // own_window: the window that owns the clipboard for the program's own writes (0: none yet),
    // so that a change of another client is never taken for one of ours.
    explicit X11ClipboardReader(std::chrono::milliseconds budget = kClipboardReadBudget,
                                std::function<unsigned long()> own_window = {});
};

}  // namespace nimbrel::platform::linux_backend
