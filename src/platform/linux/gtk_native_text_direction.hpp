#pragma once
#include <memory>

#include "platform/main_loop.hpp"
#include "platform/native_text_direction.hpp"

namespace nimbrel::platform::linux_backend {

// GTK's default widget direction, set on the main thread.
class GtkNativeTextDirection final : public NativeTextDirection {
public:
    explicit GtkNativeTextDirection(std::shared_ptr<MainLoop> loop) : loop_(std::move(loop)) {}
    void set_right_to_left(bool rtl) override;

private:
    std::shared_ptr<MainLoop> loop_;
};

}  // namespace nimbrel::platform::linux_backend
