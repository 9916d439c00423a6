#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/linux/x11_clipboard_owner.hpp"
#include "platform/linux/x11_selection.hpp"

namespace nimbrel::platform::linux_backend {

// Writes the X clipboard through the program's own selection owner, and reads all of it for a
// snapshot through a private connection. open() admits one thread at a time.
class X11ClipboardWriter final : public ClipboardWriter {
public:
    X11ClipboardWriter();
    ~X11ClipboardWriter() override;

    base::Result<void> open() override;
    base::Result<void> finish() override;
    std::vector<ClipboardFormat> formats(std::uint64_t max_bytes) override;
    base::Result<void> empty() override;
    bool set_format(const std::string& name, std::vector<std::uint8_t> data) override;
    bool set_text(const std::string& text) override;
    bool set_file_list(const std::vector<std::string>& paths) override;
    base::Result<void> set_image(std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::uint8_t>& rgba) override;
    void publish_only_set_formats() override { only_set_formats_ = true; }

    std::optional<std::uint64_t> content_reads(std::uint32_t reader_pid) override {
        return owner_.content_requests_served(reader_pid);
    }
    std::optional<std::uint64_t> wait_for_content_read(std::uint32_t reader_pid, std::uint64_t seen,
                                                       std::chrono::milliseconds limit) override {
        return owner_.wait_for_content_request(reader_pid, seen, limit);
    }
    std::optional<bool> owns_content() override { return owner_.owns(); }
    bool lend_to_primary() override { return owner_.lend_to_primary(); }
    void end_primary_lend(const std::optional<std::string>& previous_text) override;

    X11ClipboardOwner& owner() { return owner_; }

private:
    void add(const std::string& name, const std::string& type, std::vector<std::uint8_t> data);

    std::mutex access_;
    bool is_open_ = false;
    bool only_set_formats_ = false;
    std::optional<std::vector<OfferedTarget>> pending_;
    std::unique_ptr<X11SelectionFetcher> fetcher_;
    X11ClipboardOwner owner_;
};

// For X11ClipboardReader: the window through which this writer owns the clipboard.
std::function<unsigned long()> own_clipboard_window(const std::shared_ptr<X11ClipboardWriter>& writer);

}  // namespace nimbrel::platform::linux_backend
