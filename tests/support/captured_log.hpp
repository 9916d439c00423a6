#pragma once
// A logger that keeps every line, so tests can look at what was logged.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/log.hpp"
#include "support/test_loggers.hpp"

namespace nimbrel::test {

class CapturedLog final : public framework::log::Logger {
public:
    bool enabled(framework::log::Level, std::string_view) const override { return true; }
    void write(const framework::log::Record& record) override {
        std::lock_guard g(mutex_);
        lines_.push_back(std::string(record.target) + " " + std::string(record.message));
    }
    void flush() override {}

    std::vector<std::string> take() {
        std::lock_guard g(mutex_);
        return std::exchange(lines_, {});
    }

    // The capture of this test binary (joins its process logger on first use).
    static CapturedLog& instance() {
        static std::shared_ptr<CapturedLog> log = [] {
            auto l = std::make_shared<CapturedLog>();
            TestLoggers::add(l);
            return l;
        }();
        return *log;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace nimbrel::test
