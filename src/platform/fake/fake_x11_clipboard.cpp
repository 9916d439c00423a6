#include "platform/fake/fake_x11_clipboard.hpp"

#include <algorithm>
#include <utility>

#include "base/png_codec.hpp"
#include "platform/selection_reader.hpp"
#include "platform/text_targets.hpp"
#include "platform/uri_list.hpp"

namespace nimbrel::platform::fake {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

FakeTarget fake_target_of(TextTarget t) {
    return FakeTarget{t.name, std::move(t.data), FakeAnswer::Data, std::nullopt, t.type == t.name ? "" : t.type};
}

// Compound text that switches to no other character set is ISO 8859-1 throughout; the other
// character sets are left to the X11 backend's Xlib.
std::optional<std::string> compound_text_to_utf8(const std::vector<std::uint8_t>& bytes) {
    if (std::find(bytes.begin(), bytes.end(), 0x1B) != bytes.end()) return std::nullopt;
    return latin1_to_utf8(bytes);
}

}  // namespace

// One client connection's requests to the owner, answered as the owner was told to answer.
class FakeX11Clipboard::Fetcher final : public SelectionFetcher {
public:
    explicit Fetcher(FakeX11Clipboard& clipboard) : clipboard_(clipboard) {}

    Clock::time_point now() override {
        std::lock_guard g(clipboard_.mutex_);
        return clipboard_.now_;
    }
    std::uint64_t owner_changes() override {
        std::lock_guard g(clipboard_.mutex_);
        return clipboard_.owner_changes_;
    }
    bool wait_for_owner_change(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(clipboard_.mutex_);
        const auto seen = clipboard_.owner_changes_;
        return clipboard_.changed_.wait_for(lock, timeout, [&] { return clipboard_.owner_changes_ != seen; });
    }
    unsigned long owner() override {
        std::lock_guard g(clipboard_.mutex_);
        return clipboard_.owner_ ? clipboard_.owner_->window : 0;
    }

    TargetList targets(Deadline deadline, bool abort_on_owner_change) override {
        std::lock_guard g(clipboard_.mutex_);
        TargetList out;
        if (superseded_locked("TARGETS", abort_on_owner_change)) {
            out.status = Outcome::Superseded;
            return out;
        }
        auto& owner = clipboard_.owner_;
        if (!owner) {
            out.status = Outcome::Refused;
        } else if (owner->targets_answer != FakeAnswer::Data) {
            out.status = answered_without_data_locked(owner->targets_answer, deadline);
        } else {
            out.status = Outcome::Ok;
            for (const auto& t : owner->targets) {
                const bool listed = std::any_of(out.targets.begin(), out.targets.end(),
                                                [&](const Target& o) { return o.name == t.name; });
                if (!listed && !t.name.empty()) out.targets.push_back(Target{clipboard_.atom_locked(t.name), t.name});
            }
        }
        taken_over_locked("TARGETS");
        return out;
    }

    Conversion convert(const Target& target, Deadline deadline, std::uint64_t max_bytes,
                       bool abort_on_owner_change) override {
        std::lock_guard g(clipboard_.mutex_);
        Conversion out;
        if (superseded_locked(target.name, abort_on_owner_change)) {
            out.status = Outcome::Superseded;
            return out;
        }
        const FakeTarget* offered = nullptr;
        if (clipboard_.owner_) {
            for (const auto& t : clipboard_.owner_->targets) {
                if (t.name == target.name) {
                    offered = &t;
                    break;
                }
            }
        }
        if (offered == nullptr) {
            out.status = Outcome::Refused;
        } else if (offered->answer != FakeAnswer::Data) {
            out.status = answered_without_data_locked(offered->answer, deadline);
        } else {
            out.type = clipboard_.atom_locked(offered->type.empty() ? offered->name : offered->type);
            out.size = offered->reported_size.value_or(offered->data.size());
            if (out.size > max_bytes) {
                out.status = Outcome::TooLarge;
            } else {
                out.status = Outcome::Ok;
                out.data = offered->data;
            }
        }
        taken_over_locked(target.name);
        return out;
    }

    std::string type_name(std::uint32_t type) override {
        std::lock_guard g(clipboard_.mutex_);
        for (const auto& [name, id] : clipboard_.atoms_) {
            if (id == type) return name;
        }
        return {};
    }
    std::optional<std::string> legacy_text_to_utf8(std::uint32_t type, const std::vector<std::uint8_t>& bytes) override {
        if (type_name(type) != "COMPOUND_TEXT") return std::nullopt;
        return compound_text_to_utf8(bytes);
    }
    std::string host_name() override { return kHostName; }

private:
    // Notes the request; true when a new owner takes over during it and the caller gives up.
    bool superseded_locked(const std::string& name, bool abort_on_owner_change) {
        auto& c = clipboard_;
        c.conversions_.push_back(std::to_string(c.owner_ ? c.owner_->window : 0) + ":" + name);
        if (!abort_on_owner_change || !c.takeover_ || c.takeover_->first != name) return false;
        taken_over_locked(name);
        return true;
    }
    // A caller that does not follow owner changes still gets the old owner's answer; the new
    // owner takes over after it.
    void taken_over_locked(const std::string& name) {
        auto& c = clipboard_;
        if (!c.takeover_ || c.takeover_->first != name) return;
        auto next = std::move(c.takeover_->second);
        c.takeover_.reset();
        c.set_owner_locked(std::move(next));
        if (auto also = std::exchange(c.takeover_also_, {})) also();
    }
    Outcome answered_without_data_locked(FakeAnswer answer, Deadline deadline) {
        if (answer == FakeAnswer::Refuse) return Outcome::Refused;
        // Never answered: the whole time budget passes.
        clipboard_.now_ = std::max(clipboard_.now_, deadline);
        return Outcome::TimedOut;
    }

    FakeX11Clipboard& clipboard_;
};

// The program's own writer: a window of its own that takes the selection when it publishes, and
// reads the whole clipboard for a snapshot through a connection of its own.
class FakeX11Clipboard::Writer final : public ClipboardWriter {
public:
    explicit Writer(FakeX11Clipboard& clipboard) : clipboard_(clipboard), fetcher_(clipboard) {}

    base::Result<void> open() override {
        std::lock_guard g(clipboard_.mutex_);
        ++clipboard_.open_attempts_;
        if (clipboard_.fail_opens_ != 0 || clipboard_.writer_open_) {
            if (clipboard_.fail_opens_ > 0) --clipboard_.fail_opens_;
            return base::failure("the clipboard is open in another task");
        }
        clipboard_.writer_open_ = true;
        pending_.reset();
        only_set_formats_ = false;
        return {};
    }
    void publish_only_set_formats() override { only_set_formats_ = true; }
    base::Result<void> finish() override {
        auto pending = std::exchange(pending_, std::nullopt);
        std::lock_guard g(clipboard_.mutex_);
        clipboard_.writer_open_ = false;
        if (!pending) return {};
        if (clipboard_.publish_error_) {
            return base::failure(*std::exchange(clipboard_.publish_error_, std::nullopt));
        }
        // As the X11 writer does: whatever text targets the content came with, it offers them all.
        if (!only_set_formats_) {
            add_missing_text_targets(*pending, [](const FakeTarget& t) { return &t.data; }, fake_target_of);
        }
        clipboard_.set_owner_locked(FakeOwner{kOwnWindow, std::move(*pending), FakeAnswer::Data});
        ++clipboard_.published_;
        return {};
    }
    std::vector<ClipboardFormat> formats(std::uint64_t max_bytes) override {
        return snapshot_all_formats(fetcher_, max_bytes);
    }
    base::Result<void> empty() override {
        pending_.emplace();
        return {};
    }
    bool set_format(const std::string& name, std::vector<std::uint8_t> data) override {
        if (!pending_ || name.empty()) return false;
        pending_->push_back(FakeTarget{name, std::move(data), FakeAnswer::Data});
        return true;
    }
    bool set_text(const std::string& text) override {
        if (!pending_) return false;
        for (auto& t : text_targets(text)) pending_->push_back(fake_target_of(std::move(t)));
        return true;
    }
    bool set_file_list(const std::vector<std::string>& paths) override {
        if (!pending_) return false;
        std::string plain;
        for (const auto& p : paths) plain += (plain.empty() ? "" : "\n") + p;
        pending_->push_back(FakeTarget{"text/uri-list", bytes_of(platform::uri_list_from_paths(paths)), FakeAnswer::Data});
        pending_->push_back(FakeTarget{"UTF8_STRING", bytes_of(plain), FakeAnswer::Data});
        return true;
    }
    base::Result<void> set_image(std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::uint8_t>& rgba) override {
        if (!pending_) return base::failure(std::string());
        auto png = base::encode_rgba_png(width, height, rgba);
        if (!png) return base::failure("the picture could not be encoded");
        pending_->push_back(FakeTarget{"image/png", std::move(*png), FakeAnswer::Data});
        return {};
    }
    std::optional<bool> owns_content() override { return clipboard_.owner_window() == kOwnWindow; }
    std::optional<std::uint64_t> content_reads(std::uint32_t reader_pid) override {
        std::lock_guard g(clipboard_.mutex_);
        return reads_locked(reader_pid);
    }
    std::optional<std::uint64_t> wait_for_content_read(std::uint32_t reader_pid, std::uint64_t seen,
                                                       std::chrono::milliseconds limit) override {
        std::unique_lock lock(clipboard_.mutex_);
        clipboard_.changed_.wait_for(lock, limit, [&] {
            return reads_locked(reader_pid) > seen || !clipboard_.owner_ || clipboard_.owner_->window != kOwnWindow;
        });
        return reads_locked(reader_pid);
    }
    bool lend_to_primary() override {
        std::lock_guard g(clipboard_.mutex_);
        if (!clipboard_.owner_ || clipboard_.owner_->window != kOwnWindow) return false;
        clipboard_.primary_ = FakeOwner{kOwnWindow, clipboard_.owner_->targets, FakeAnswer::Data};
        return true;
    }
    void end_primary_lend(const std::optional<std::string>& previous_text) override {
        std::lock_guard g(clipboard_.mutex_);
        if (!clipboard_.primary_ || clipboard_.primary_->window != kOwnWindow) return;
        if (!previous_text) {
            clipboard_.primary_.reset();
            return;
        }
        clipboard_.primary_->targets.clear();
        for (auto& t : text_targets(*previous_text)) clipboard_.primary_->targets.push_back(fake_target_of(std::move(t)));
    }

private:
    std::uint64_t reads_locked(std::uint32_t reader_pid) const {
        std::uint64_t n = 0;
        for (const auto& [pid, count] : clipboard_.reads_by_pid_) {
            if (reader_pid == 0 || pid == reader_pid || pid == 0) n += count;
        }
        return n;
    }

    FakeX11Clipboard& clipboard_;
    Fetcher fetcher_;
    std::optional<std::vector<FakeTarget>> pending_;
    bool only_set_formats_ = false;
};

FakeX11Clipboard::FakeX11Clipboard()
    : reader_(std::make_shared<SelectionClipboardReader>(
          [this]() -> base::Result<std::unique_ptr<SelectionFetcher>> { return connect(); },
          kClipboardReadBudget, [] { return kOwnWindow; })),
      writer_(std::make_shared<Writer>(*this)) {}

FakeX11Clipboard::~FakeX11Clipboard() = default;

std::unique_ptr<SelectionFetcher> FakeX11Clipboard::connect() { return std::make_unique<Fetcher>(*this); }

void FakeX11Clipboard::set_owner_locked(std::optional<FakeOwner> owner) {
    owner_ = std::move(owner);
    ++owner_changes_;
    changed_.notify_all();
}

void FakeX11Clipboard::take_ownership(FakeOwner owner) {
    std::lock_guard g(mutex_);
    set_owner_locked(std::move(owner));
}

void FakeX11Clipboard::copy_text(unsigned long window, const std::string& text) {
    take_ownership(FakeOwner{window,
                             {FakeTarget{"TARGETS", {}, FakeAnswer::Data}, FakeTarget{"UTF8_STRING", bytes_of(text)},
                              FakeTarget{"text/plain;charset=utf-8", bytes_of(text)}},
                             FakeAnswer::Data});
}

void FakeX11Clipboard::answer_targets(FakeAnswer answer) {
    std::lock_guard g(mutex_);
    if (owner_) owner_->targets_answer = answer;
}

void FakeX11Clipboard::owner_vanishes() {
    std::lock_guard g(mutex_);
    set_owner_locked(std::nullopt);
}

void FakeX11Clipboard::take_over_during_conversion(std::string target, FakeOwner next, std::function<void()> also) {
    std::lock_guard g(mutex_);
    takeover_.emplace(std::move(target), std::move(next));
    takeover_also_ = std::move(also);
}

std::vector<std::string> FakeX11Clipboard::take_conversions() {
    std::lock_guard g(mutex_);
    return std::exchange(conversions_, {});
}

std::optional<unsigned long> FakeX11Clipboard::owner_window() const {
    std::lock_guard g(mutex_);
    if (!owner_) return std::nullopt;
    return owner_->window;
}

std::vector<FakeTarget> FakeX11Clipboard::owner_targets() const {
    std::lock_guard g(mutex_);
    return owner_ ? owner_->targets : std::vector<FakeTarget>{};
}

void FakeX11Clipboard::select_primary(unsigned long window, const std::string& text) {
    std::lock_guard g(mutex_);
    primary_ = FakeOwner{window, {FakeTarget{"UTF8_STRING", bytes_of(text)}}, FakeAnswer::Data};
}

std::optional<unsigned long> FakeX11Clipboard::primary_owner_window() const {
    std::lock_guard g(mutex_);
    if (!primary_) return std::nullopt;
    return primary_->window;
}

std::vector<FakeTarget> FakeX11Clipboard::primary_targets() const {
    std::lock_guard g(mutex_);
    return primary_ ? primary_->targets : std::vector<FakeTarget>{};
}

std::vector<FakeTarget> FakeX11Clipboard::paste_primary_as(std::uint32_t pid) {
    std::lock_guard g(mutex_);
    if (!primary_) return {};
    if (primary_->window == kOwnWindow) ++reads_by_pid_[pid];
    changed_.notify_all();
    return primary_->targets;
}

std::vector<FakeTarget> FakeX11Clipboard::paste_as(std::uint32_t pid) {
    std::lock_guard g(mutex_);
    if (!owner_) return {};
    if (owner_->window == kOwnWindow) ++reads_by_pid_[pid];
    changed_.notify_all();
    return owner_->targets;
}

void FakeX11Clipboard::fail_opens(int n) {
    std::lock_guard g(mutex_);
    fail_opens_ = n;
}

void FakeX11Clipboard::fail_next_publish(std::string error) {
    std::lock_guard g(mutex_);
    publish_error_ = std::move(error);
}

int FakeX11Clipboard::open_attempts() const {
    std::lock_guard g(mutex_);
    return open_attempts_;
}

int FakeX11Clipboard::changes_published() const {
    std::lock_guard g(mutex_);
    return published_;
}

std::uint32_t FakeX11Clipboard::atom_locked(const std::string& name) {
    auto [it, added] = atoms_.emplace(name, static_cast<std::uint32_t>(atoms_.size() + 100));
    return it->second;
}

}  // namespace nimbrel::platform::fake
