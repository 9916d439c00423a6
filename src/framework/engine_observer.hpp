#pragma once
#include <array>

#include "framework/window.hpp"
#include "framework/window_registry.hpp"

namespace nimbrel::framework {

// The windows set-up observes, in this order, when they exist ("translate-hud" is not observed).
inline constexpr std::array<const char*, 7> kObservedAtSetup = {
    "main", "screenshot-overlay", "scroll-capture-overlay", "scroll-capture-controls", "recording-overlay",
    "recording-controls", "capture-frame-overlay"};

// Logs one error line, naming the window, for every end of its web process the engine reports
// ("web-process-terminated"). Only records: the page is not reloaded.
void attach_engine_observer(framework::Window& window);

// Switches the page's own pinch zoom off in an image window (preview, screenshot editor).
void apply_engine_tweaks(framework::Window& window);

// Set-up's step: the observer on each window of kObservedAtSetup that exists.
void attach_engine_observers_at_setup(framework::WindowRegistry& windows);

}  // namespace nimbrel::framework
