#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace nimbrel::framework::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// Where records go. File logging installs one pipeline for the whole process; before that,
// records reach no output.
class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(const Record& record) = 0;
    virtual void flush() = 0;
};

// Installs the process-wide logger unless one is installed already; false when ignored.
bool install(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> installed();
void flush();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }

}  // namespace nimbrel::framework::log
