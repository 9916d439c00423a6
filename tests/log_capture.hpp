#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/log.hpp"
#include "support/test_loggers.hpp"

namespace nimbrel::testing {

struct CapturedRecord {
    framework::log::Level level;
    std::string target;
    std::string message;
};

// A logger for tests that keeps every record at every level. The first call adds it to the test
// binary's process logger; tests clear it before they act.
class LogCapture final : public framework::log::Logger {
public:
    static LogCapture& instance() {
        static std::shared_ptr<LogCapture> capture = [] {
            auto c = std::make_shared<LogCapture>();
            test::TestLoggers::add(c);
            return c;
        }();
        return *capture;
    }
    bool enabled(framework::log::Level, std::string_view) const override { return true; }
    void write(const framework::log::Record& r) override {
        std::shared_ptr<framework::log::Logger> forward;
        {
            std::lock_guard g(mutex_);
            records_.push_back({r.level, std::string(r.target), std::string(r.message)});
            forward = forward_;
        }
        if (forward && forward->enabled(r.level, r.target)) forward->write(r);
    }
    // Every record from now on also goes to this logger (the program's own log sink, writing
    // into a test's folder); nothing when empty.
    void forward_to(std::shared_ptr<framework::log::Logger> logger) {
        std::lock_guard g(mutex_);
        forward_ = std::move(logger);
    }
    void flush() override {}
    void clear() {
        std::lock_guard g(mutex_);
        records_.clear();
    }
    std::vector<CapturedRecord> records() const {
        std::lock_guard g(mutex_);
        return records_;
    }
    bool contains(const std::string& text) const {
        std::lock_guard g(mutex_);
        for (const auto& r : records_) {
            if (r.message.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
    std::shared_ptr<framework::log::Logger> forward_;
};

}  // namespace nimbrel::testing
