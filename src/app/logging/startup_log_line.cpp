#include "app/logging/startup_log_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/logging/log_cells.hpp"
#include "app/logging/log_format.hpp"
#include "base/private_files.hpp"

namespace nimbrel::app {

void write_startup_log_line(std::string_view level, std::string_view message) {
    using namespace std::chrono;
    write_startup_log_line_at(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(), level,
                              message);
}

void write_startup_log_line_at(std::int64_t now_micros, std::string_view level, std::string_view message) {
    const auto* dir = log_dir_cell().get();
    if (dir == nullptr) return;
    if (base::make_private_folder(*dir)) return;
    std::string line = rfc3339_micros_utc(now_micros);
    line += "  ";
    line += level;
    line += " nimbrel_lib::startup: ";
    line += log_message_text(message);
    line += '\n';
    auto path = *dir / daily_log_file_name(now_micros);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write of the whole line, so concurrent appenders never interleave inside it.
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace nimbrel::app
