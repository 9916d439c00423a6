#pragma once
#include <optional>

#include "platform/native_text_direction.hpp"

namespace nimbrel::platform::fake {

// Remembers the last direction asked for; none until the first call.
class FakeNativeTextDirection final : public NativeTextDirection {
public:
    void set_right_to_left(bool rtl) override { right_to_left = rtl; }
    std::optional<bool> right_to_left;
};

}  // namespace nimbrel::platform::fake
