#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "account/auth_manager.hpp"
#include "account/session_protection.hpp"
#include "account/sign_in.hpp"
#include "platform/fake/fake_clock.hpp"
#include "support/captured_log.hpp"
#include "support/result_text.hpp"
#include "support/service_double.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::account {

// A key store with a fixed key, or none (no keyring).
class FixedKeyStore final : public SessionKeyStore {
public:
    explicit FixedKeyStore(std::optional<SessionKey> key) : key_(key) {}
    base::Result<SessionKey> key(bool) override {
        if (!key_) return base::failure("no keyring: test");
        return *key_;
    }

private:
    std::optional<SessionKey> key_;
};

inline SessionKey test_key(std::uint8_t fill) {
    SessionKey k{};
    k.fill(fill);
    return k;
}

struct AccountFixture : ::testing::Test {
    testing::ServiceDouble service;
    test::TempDir dir;
    std::shared_ptr<platform::fake::FakeClock> clock = std::make_shared<platform::fake::FakeClock>();
    std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>();
    std::mutex opened_mutex;
    std::vector<std::string> opened;  // addresses given to the browser

    void SetUp() override {
        test::CapturedLog::instance().take();
        auth->data_dir = dir.path();
        auth->service_base = service.base();
        auth->protector = std::make_shared<SessionProtector>(std::make_shared<FixedKeyStore>(test_key(7)));
        auth->clock = clock;
        auth->open_browser = [this](const std::string& address) -> base::Result<void> {
            std::lock_guard g(opened_mutex);
            opened.push_back(address);
            return {};
        };
    }

    std::optional<PendingLogin> pending() { return auth->pending.snapshot(); }
    void set_pending(const std::string& provider, const std::string& temp_id) {
        *auth->pending.lock() = PendingLogin{provider, temp_id, clock->steady_now()};
    }
    static std::string joined(const std::vector<std::string>& lines) {
        std::string all;
        for (auto& l : lines) all += l + "\n";
        return all;
    }
};

}  // namespace nimbrel::account
