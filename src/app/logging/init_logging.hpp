#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/logging/daily_file_writer.hpp"
#include "framework/log.hpp"

namespace nimbrel::app {

// Keeps the background log writer; dropping it writes out what is still queued.
class FileLogGuard {
public:
    explicit FileLogGuard(std::shared_ptr<DailyFileWriter> writer) : writer_(std::move(writer)) {}
    ~FileLogGuard();
    FileLogGuard(const FileLogGuard&) = delete;
    FileLogGuard& operator=(const FileLogGuard&) = delete;
    void flush();

private:
    std::shared_ptr<DailyFileWriter> writer_;
};

struct LoggingOptions {
    // The filter variable's value (NIMBREL_LOG); unset means "info".
    std::optional<std::string> filter;
    // Microseconds since the epoch; the system clock when empty.
    std::function<std::int64_t()> now_micros;
    bool console = true;
    std::size_t queue_capacity = DailyFileWriter::kDefaultCapacity;
};

// The log sink init_logging installs: each record that passes the filter becomes one line of the
// writer's daily file, of standard error (with console) and of the recent-log ring.
std::shared_ptr<framework::log::Logger> make_log_pipeline(const std::optional<std::string>& filter,
                                               std::shared_ptr<DailyFileWriter> writer,
                                               std::function<std::int64_t()> now_micros, bool console);

// Creates the log folder with "crashes" and "crashes/sent", prunes old daily files, starts the
// daily writer and installs the pipeline (file, standard error, recent-line ring). Throws
// std::system_error when a folder or today's file cannot be made.
std::unique_ptr<FileLogGuard> init_logging(const std::filesystem::path& log_dir, const std::string& version,
                                           const LoggingOptions& options);

}  // namespace nimbrel::app
