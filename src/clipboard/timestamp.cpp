#include "clipboard/timestamp.hpp"

namespace nimbrel::clipboard {

std::string now_timestamp(const platform::Clock& clock) {
    std::int64_t micros = clock.now_micros();
    if (micros < 0) micros = 0;
    return base::format_timestamp(micros / 1'000'000, static_cast<std::uint32_t>(micros % 1'000'000) * 1000u);
}

}  // namespace nimbrel::clipboard
