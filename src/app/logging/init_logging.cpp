#include "app/logging/init_logging.hpp"

#include <chrono>
#include <cstdio>

#include "app/logging/log_cells.hpp"
#include "app/logging/log_filter.hpp"
#include "app/logging/log_format.hpp"
#include "app/logging/log_retention.hpp"
#include "app/logging/recent_log_buffer.hpp"
#include "base/private_files.hpp"
#include "framework/log.hpp"

namespace nimbrel::app {
namespace {

std::int64_t system_micros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

class Pipeline final : public framework::log::Logger {
public:
    Pipeline(LogFilter filter, std::shared_ptr<DailyFileWriter> writer, std::function<std::int64_t()> clock,
             bool console)
        : filter_(std::move(filter)), writer_(std::move(writer)), clock_(std::move(clock)), console_(console) {}

    bool enabled(framework::log::Level level, std::string_view target) const override { return filter_.enabled(level, target); }

    void write(const framework::log::Record& r) override {
        std::int64_t now = clock_();
        std::string time = rfc3339_micros_utc(now);
        // One line per record, whatever the record holds.
        const std::string target = log_message_text(r.target);
        const std::string message = log_message_text(r.message);
        writer_->push(now, format_file_line_at(time, r.level, target, message));
        if (console_) {
            auto line = format_console_line_at(time, r.level, target, message);
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        // Records of the program's front end carry the fixed target word "log" in the ring.
        if (auto* ring = recent_log_buffer()) ring->try_push(format_ring_line_at(time, r.level, "log", message));
    }

    void flush() override {
        writer_->flush();
        if (console_) std::fflush(stderr);
    }

private:
    LogFilter filter_;
    std::shared_ptr<DailyFileWriter> writer_;
    std::function<std::int64_t()> clock_;
    bool console_;
};

}  // namespace

std::shared_ptr<framework::log::Logger> make_log_pipeline(const std::optional<std::string>& filter,
                                               std::shared_ptr<DailyFileWriter> writer,
                                               std::function<std::int64_t()> now_micros, bool console) {
    if (!now_micros) now_micros = system_micros;
    return std::make_shared<Pipeline>(LogFilter::from_env_value(filter), std::move(writer), std::move(now_micros),
                                      console);
}

FileLogGuard::~FileLogGuard() { flush(); }

void FileLogGuard::flush() {
    if (writer_) writer_->flush();
}

std::unique_ptr<FileLogGuard> init_logging(const std::filesystem::path& log_dir, const std::string& version,
                                           const LoggingOptions& options) {
    for (const auto& dir : {log_dir, log_dir / "crashes", log_dir / "crashes" / "sent"}) {
        if (auto ec = base::make_private_folder(dir)) throw std::filesystem::filesystem_error("create log folder", dir, ec);
    }

    prune_old_log_files(log_dir);

    auto clock = options.now_micros ? options.now_micros : std::function<std::int64_t()>(system_micros);
    auto writer = std::make_shared<DailyFileWriter>(log_dir, clock(), options.queue_capacity);
    writer->start();

    log_dir_cell().set(log_dir);
    app_version_cell().set(version);
    create_recent_log_buffer();

    framework::log::install(make_log_pipeline(options.filter, writer, clock, options.console));
    return std::make_unique<FileLogGuard>(writer);
}

}  // namespace nimbrel::app
