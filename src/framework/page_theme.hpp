#pragma once
#include <chrono>
#include <cstdint>

#include "framework/app.hpp"

namespace nimbrel::framework {

// How long a window that is closed to be built again is given to go first.
inline constexpr std::chrono::milliseconds kReopenDelay{100};

// The colour (0xRRGGBB) a new window shows until its page paints: the background of the theme the
// pages last reported, read once from the data folder's `page-theme` file (light when unknown).
std::uint32_t page_background_rgb(App& app);

// Takes the theme the pages now show and keeps it for the next start. False when it was already
// the theme (nothing written); a failed write is logged and the theme still taken.
bool remember_page_theme(App& app, bool dark);

}  // namespace nimbrel::framework
