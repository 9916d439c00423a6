#include "app/logging/daily_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/logging/log_format.hpp"
#include "framework/named_thread.hpp"

namespace nimbrel::app {

DailyFileWriter::DailyFileWriter(std::filesystem::path folder, std::int64_t now_micros, std::size_t capacity)
    : folder_(std::move(folder)), capacity_(capacity) {
    open_for(now_micros);
    if (file_ == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open " + (folder_ / daily_log_file_name(now_micros)).string());
    }
}

void DailyFileWriter::start() {
    if (!thread_.joinable()) thread_ = framework::start_thread("log-writer", [this] { run(); });
}

DailyFileWriter::~DailyFileWriter() {
    {
        std::lock_guard g(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    } else {
        for (const auto& item : queue_) write_item(item);
    }
    if (file_ != nullptr) std::fclose(file_);
}

bool DailyFileWriter::push(std::int64_t micros, std::string line) {
    {
        std::lock_guard g(mutex_);
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        queue_.push_back(Item{micros, std::move(line)});
    }
    cv_.notify_one();
    return true;
}

void DailyFileWriter::flush() {
    std::unique_lock lock(mutex_);
    drained_cv_.wait(lock, [this] { return (queue_.empty() && !writing_) || !thread_.joinable(); });
}

std::uint64_t DailyFileWriter::dropped() const {
    std::lock_guard g(mutex_);
    return dropped_;
}

void DailyFileWriter::open_for(std::int64_t micros) {
    // Called for every line: compare day numbers, and name the file only when the day changes.
    constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
    std::int64_t day = micros / kMicrosPerDay - (micros % kMicrosPerDay < 0 ? 1 : 0);
    if (file_ != nullptr && day == file_day_) return;
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    auto path = folder_ / daily_log_file_name(micros);
    // The log is for the user alone, whatever the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    file_ = fd < 0 ? nullptr : ::fdopen(fd, "a");
    if (fd >= 0 && file_ == nullptr) ::close(fd);
    file_day_ = day;
}

void DailyFileWriter::write_item(const Item& item) {
    open_for(item.micros);
    if (file_ == nullptr) return;  // the line is lost; nothing is reported
    std::fwrite(item.line.data(), 1, item.line.size(), file_);
}

void DailyFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty() && stopping_) break;
        std::deque<Item> batch;
        batch.swap(queue_);
        writing_ = true;
        lock.unlock();
        for (const auto& item : batch) write_item(item);
        if (file_ != nullptr) std::fflush(file_);
        lock.lock();
        writing_ = false;
        if (queue_.empty()) drained_cv_.notify_all();
    }
    drained_cv_.notify_all();
}

}  // namespace nimbrel::app
