#pragma once
#include <map>
#include <mutex>
#include <set>

#include "platform/process_table.hpp"

namespace nimbrel::platform::fake {

// A process table held in memory. Rows can be given folders they use, an unreadable file list
// or a refusal to end; terminate() removes the row and records the id.
class FakeProcessTable final : public ProcessTable {
public:
    explicit FakeProcessTable(std::uint32_t own = 1000) : own_(own) {}

    std::optional<std::vector<ProcessRow>> snapshot() override {
        std::lock_guard g(mutex_);
        if (!listable_) return std::nullopt;
        return rows_;
    }
    std::optional<std::string> image_name(std::uint32_t pid) override {
        std::lock_guard g(mutex_);
        if (pid == 0) return std::nullopt;
        for (const auto& r : rows_) {
            if (r.pid == pid) return r.image;
        }
        return std::nullopt;
    }
    base::Result<bool> uses_folder(const ProcessRow& process, const std::filesystem::path& folder) override {
        std::lock_guard g(mutex_);
        if (unreadable_.count(process.pid) != 0) return base::failure("permission denied");
        auto it = folders_.find(process.pid);
        if (it == folders_.end()) return false;
        for (const auto& f : it->second) {
            auto rel = std::filesystem::path(f).lexically_relative(folder);
            if (!rel.empty() && *rel.begin() != "..") return true;
        }
        return false;
    }
    base::Result<void> terminate(const ProcessRow& process) override {
        std::lock_guard g(mutex_);
        if (refuse_.count(process.pid) != 0) return base::failure("operation not permitted");
        terminated_.push_back(process.pid);
        for (auto it = rows_.begin(); it != rows_.end(); ++it) {
            if (it->pid == process.pid) {
                rows_.erase(it);
                break;
            }
        }
        return {};
    }
    std::uint32_t own_pid() const override { return own_; }

    void add(std::uint32_t pid, std::uint32_t parent, std::string image, std::vector<std::string> folders_used = {}) {
        std::lock_guard g(mutex_);
        rows_.push_back({pid, parent, std::move(image), pid * 10u});
        if (!folders_used.empty()) folders_[pid] = std::move(folders_used);
    }
    void set_listable(bool v) {
        std::lock_guard g(mutex_);
        listable_ = v;
    }
    void make_unreadable(std::uint32_t pid) {
        std::lock_guard g(mutex_);
        unreadable_.insert(pid);
    }
    void refuse_termination(std::uint32_t pid) {
        std::lock_guard g(mutex_);
        refuse_.insert(pid);
    }
    std::vector<std::uint32_t> terminated() const {
        std::lock_guard g(mutex_);
        return terminated_;
    }

private:
    mutable std::mutex mutex_;
    std::uint32_t own_;
    bool listable_ = true;
    std::vector<ProcessRow> rows_;
    std::map<std::uint32_t, std::vector<std::string>> folders_;
    std::set<std::uint32_t> unreadable_;
    std::set<std::uint32_t> refuse_;
    std::vector<std::uint32_t> terminated_;
};

}  // namespace nimbrel::platform::fake
