#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "platform/screens.hpp"
#include "translate/translate_state.hpp"

// The translate popup window: built on first use and then only moved, sized, shown and hidden;
// placed on the monitor under the pointer at the position last dragged to there, else 96 px
// (scaled) from the monitor's top-left corner.
namespace nimbrel::translate {

// "2560x1440@-2560,0": a monitor arrangement, by its physical size and origin.
std::string monitor_key(const platform::MonitorInfo& monitor);

struct PopupPlacement {
    std::int32_t x = 0, y = 0;            // physical
    std::int32_t width = 0, height = 0;   // physical
    double logical_width = 0;
};
// Where the popup goes on the monitor: its size from the monitor's width, and the candidate
// position (pending, saved or the default offset) clamped into the monitor.
PopupPlacement place_popup(const platform::MonitorInfo& monitor, std::optional<std::pair<std::int32_t, std::int32_t>> wanted);

// What a reported window position means while the program may be moving the popup. Until the
// window reports the position it was moved to (or a few seconds pass), a position is where the
// window was built or is passing through, not one the user dragged it to.
enum class PopupMove { UserMove, OwnPlacementArrived, OwnPlacementOnItsWay };
inline constexpr std::int64_t kOwnPlacementSettleMs = 2000;
PopupMove classify_popup_move(const std::optional<OwnPopupPlacement>& placing, std::int32_t x, std::int32_t y,
                              std::int64_t now_ms);

// The size translate_resize gives for a page's request on that monitor (none: no monitor).
std::pair<double, double> clamp_popup_size(double width, double height, const std::optional<platform::MonitorInfo>& monitor);

// Shows the popup (building it first when needed) and, with a text, sends it translate:request.
// Waits for the page of a new window up to 3 s. Fails with the error text. Not on the main thread.
// notice: the text is shown but not translated.
base::Result<void> show_with_text(const std::shared_ptr<framework::App>& app, std::optional<std::string> text,
                                  bool notice = false);
// Notes the hide time and hides the window (never closes it).
void hide_popup(framework::App& app);
// Milliseconds since the first call; the clock of the hide-settle wait.
std::uint64_t ms_since_start();
// Notes a hide now (translate_replace hides the window itself).
void note_popup_hidden(framework::App& app);

// Page commands of the popup.
void popup_resize(framework::App& app, double width, double height);

}  // namespace nimbrel::translate
