#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "framework/poisonable.hpp"

namespace nimbrel::capture {

// The screenshot currently held for the overlay pages and the editor: its temporary PNG file and,
// when the picture came from the clip history, the clip it belongs to.
struct ScreenshotRecord {
    std::optional<std::int64_t> clip_id;
    std::filesystem::path path;
};

// Managed state, one per process, registered empty by set-up. Readers and writers hold the lock
// only for short, non-blocking sections.
struct ScreenshotData {
    framework::Poisonable<std::optional<ScreenshotRecord>> record;
};

}  // namespace nimbrel::capture
