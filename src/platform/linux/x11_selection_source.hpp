#pragma once
#include <memory>
#include <mutex>

#include "platform/selection_source.hpp"

namespace nimbrel::platform::linux_backend {

class X11Connection;
class X11Selection;

// The primary selection and the clipboard's owner changes on a private X connection, opened at
// first use. The owner's process comes from the X-Resource extension, which names the client
// that created the owner window (toolkits own selections through hidden helper windows).
class X11SelectionSource final : public SelectionSource {
public:
    X11SelectionSource();
    ~X11SelectionSource() override;

    std::uint32_t primary_owner_pid() override;
    std::optional<std::string> read_primary_text(std::chrono::milliseconds limit) override;
    std::uint64_t clipboard_changes() override;
    bool wait_for_clipboard_change(std::chrono::milliseconds timeout) override;
    std::optional<std::string> read_clipboard_text(std::chrono::milliseconds limit) override;

private:
    bool ready();
    std::optional<std::string> read_text(X11Selection& fetcher, std::chrono::milliseconds limit);

    std::mutex mutex_;
    bool tried_ = false;
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<X11Selection> primary_;
    std::unique_ptr<X11Selection> clipboard_;
};

}  // namespace nimbrel::platform::linux_backend
