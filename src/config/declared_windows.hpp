#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/window_spec.hpp"

namespace nimbrel::config {

// One window's settings as the framework builds it (declared here, built by the platform).
using StaticWindowSpec = framework::WindowSpec;

// The eight windows that exist, hidden, from the start, in the order they are created.
std::span<const StaticWindowSpec> declared_windows();

// A window built at run time by the part of the program that needs it: label and page only.
struct RuntimeWindow {
    std::string_view label;
    std::string_view page;
};

// The seven run-time windows. The settings page gets "?t=<milliseconds>" at each opening.
std::span<const RuntimeWindow> runtime_windows();

// True for the fifteen labels of the program; no other label is ever created.
bool is_window_label(std::string_view label);

// The declared record of a label, if it is one of the eight.
const StaticWindowSpec* declared_window(std::string_view label);

// The settings window's page with its time query, different at every opening, and the tab it
// opens on when one is named ("&tab=<name>"; none: the first).
std::string settings_page_url(std::int64_t now_millis, std::string_view tab = {});

}  // namespace nimbrel::config
