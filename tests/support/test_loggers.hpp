#pragma once
// The process logger of a test binary. The log captures the tests use (tests/log_capture.hpp,
// support/captured_log.hpp) join it instead of installing themselves, so a binary whose tests use
// both kinds gets every record in each, whichever a test reaches first.
#include <memory>
#include <mutex>
#include <vector>

#include "framework/log.hpp"

namespace nimbrel::test {

class TestLoggers final : public framework::log::Logger {
public:
    // Every record from now on also goes to `logger`.
    static void add(std::shared_ptr<framework::log::Logger> logger) {
        static const std::shared_ptr<TestLoggers> all = [] {
            auto a = std::make_shared<TestLoggers>();
            framework::log::install(a);
            return a;
        }();
        std::lock_guard g(all->mutex_);
        all->loggers_.push_back(std::move(logger));
    }

    bool enabled(framework::log::Level, std::string_view) const override { return true; }
    void write(const framework::log::Record& r) override {
        for (const auto& l : joined()) {
            if (l->enabled(r.level, r.target)) l->write(r);
        }
    }
    void flush() override {
        for (const auto& l : joined()) l->flush();
    }

private:
    std::vector<std::shared_ptr<framework::log::Logger>> joined() const {
        std::lock_guard g(mutex_);
        return loggers_;
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<framework::log::Logger>> loggers_;
};

}  // namespace nimbrel::test
