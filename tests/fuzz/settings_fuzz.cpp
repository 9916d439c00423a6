// Feeds arbitrary bytes to the settings file reader: the file is the user's to edit, and anything
// may have written it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel::settings;
    auto settings = parse_settings_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!settings) return 0;
    // What was read is written and read back unchanged.
    auto again = parse_settings_text(serialize_settings(*settings));
    if (!again || !(*again == *settings)) __builtin_trap();
    return 0;
}
