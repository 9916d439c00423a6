#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace nimbrel::capture {

// Where ffmpeg is taken from: a file "ffmpeg" beside the executable (where a bundle would put
// it), else the bare name, which the launcher looks up on PATH. The program has no resource
// folder on Linux (its pages and pictures are built into the executable), so nothing is looked for
// there. Never fails; logs which one it took.
std::string find_ffmpeg(const std::optional<std::filesystem::path>& executable);
// The same for this process's own executable.
std::string find_ffmpeg();

}  // namespace nimbrel::capture
