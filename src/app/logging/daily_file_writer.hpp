#pragma once
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nimbrel::app {

// Writes log lines to "nimbrel.log.<UTC date>" in the log folder from one background thread.
// The queue is bounded; a full queue drops the new line so that logging never waits for the disk.
// A line stamped on a new UTC day goes to that day's file.
class DailyFileWriter {
public:
    static constexpr std::size_t kDefaultCapacity = 128000;

    // Opens today's file for appending; throws std::system_error when it cannot. Lines pushed
    // before start() wait in the queue.
    DailyFileWriter(std::filesystem::path folder, std::int64_t now_micros, std::size_t capacity = kDefaultCapacity);
    // Starts the writer thread; throws std::system_error when the thread cannot start.
    void start();
    ~DailyFileWriter();
    DailyFileWriter(const DailyFileWriter&) = delete;
    DailyFileWriter& operator=(const DailyFileWriter&) = delete;

    // Queues a line stamped with its time; false when the queue was full and the line dropped.
    bool push(std::int64_t micros, std::string line);
    // Waits until every queued line is written and the file flushed.
    void flush();
    std::uint64_t dropped() const;

private:
    struct Item {
        std::int64_t micros;
        std::string line;
    };
    void run();
    void write_item(const Item& item);
    void open_for(std::int64_t micros);

    std::filesystem::path folder_;
    std::size_t capacity_;
    std::FILE* file_ = nullptr;
    std::int64_t file_day_ = 0;  // days since the epoch (UTC) of the open file

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable drained_cv_;
    std::deque<Item> queue_;
    bool writing_ = false;
    bool stopping_ = false;
    std::uint64_t dropped_ = 0;
    std::thread thread_;
};

}  // namespace nimbrel::app
