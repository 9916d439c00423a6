#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/environment.hpp"
#include "platform/processes.hpp"

namespace nimbrel::app {

// One runtime component checked at every normal start; a missing one is listed in a warning.
struct StartupDependency {
    std::string missing_text;  // "<component>\nDownload: <address>" or the Linux equivalent
    std::function<bool()> present;
};

// The items whose check fails, in order.
std::vector<std::string> missing_dependencies(const std::vector<StartupDependency>& deps);
// "Nimbrel requires the following components:\n\n<items>\n\nThe app may not work correctly without them."
std::string missing_dependencies_box_text(const std::vector<std::string>& missing);

// The Windows program's checks, over injected calls: the engine's client registration through
// `reg query <key> /v pv` and vcruntime140.dll in System32 of SystemRoot.
using FileExists = std::function<bool(const std::string& path)>;
std::vector<StartupDependency> windows_startup_dependencies(platform::Processes& processes,
                                                           const platform::Environment& env, FileExists file_exists);
extern const std::vector<std::string> kWebView2ClientKeys;

// This program's checks on Linux: the WebKitGTK helper programs the views run in.
std::vector<StartupDependency> linux_startup_dependencies(const std::string& webkit_helper_dir, FileExists file_exists);

// The engine version probe's outcome: the version text, or why the engine is unusable.
using EngineProbeResult = base::Result<std::string>;

// The Windows loader's answer read as the program reads it: a failing HRESULT, a null string, or
// a string of at most 1024 code units that must not be blank.
EngineProbeResult evaluate_webview2_version_query(std::int32_t hresult, const std::u16string* value);

// A probe's failure stands; a version text must not be empty after trimming blanks.
EngineProbeResult evaluate_engine_version(EngineProbeResult probed);

}  // namespace nimbrel::app
