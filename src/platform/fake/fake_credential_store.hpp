#pragma once
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"

namespace nimbrel::platform::fake {

// A keyring in memory that matches entries the way the Secret Service does: every attribute of
// the query equal, and the schema name too unless the query ignores it. Tests can lock entries,
// make calls fail and count the reads.
class FakeCredentialStore final : public CredentialStore {
public:
    struct Stored {
        SecretEntry entry;
        std::string label;
        std::string secret;
        bool locked = false;
    };

    SecretAnswer read(const SecretEntry& entry, bool ask_user) override {
        std::lock_guard g(mutex_);
        ++reads_;
        if (fail_) return *fail_;
        bool locked = false;
        for (auto& s : stored_) {
            if (!matches(s.entry, entry)) continue;
            // Asking the user unlocks, as the keyring's prompt would.
            if (s.locked && ask_user) s.locked = false;
            if (s.locked) {
                locked = true;
                continue;
            }
            return {SecretOutcome::Done, s.secret, {}};
        }
        return {locked ? SecretOutcome::EntryLocked : SecretOutcome::Missing, {}, {}};
    }

    SecretAnswer write(const SecretEntry& entry, const std::string& label, const std::string& secret,
                       bool replace) override {
        std::lock_guard g(mutex_);
        if (fail_) return *fail_;
        if (replace) {
            // The Secret Service replaces an item of the same schema and attributes.
            auto same = std::find_if(stored_.begin(), stored_.end(), [&](const Stored& s) {
                return s.entry.schema == entry.schema && same_attributes(s.entry, entry);
            });
            if (same != stored_.end()) {
                *same = Stored{entry, label, secret, false};
                return {SecretOutcome::Done, {}, {}};
            }
        }
        stored_.push_back(Stored{entry, label, secret, false});
        return {SecretOutcome::Done, {}, {}};
    }

    // Every later call answers this (outcome and error) until cleared with nothing.
    void fail_with(std::optional<SecretAnswer> answer) {
        std::lock_guard g(mutex_);
        fail_ = std::move(answer);
    }
    void lock_all() {
        std::lock_guard g(mutex_);
        for (auto& s : stored_) s.locked = true;
    }
    std::vector<Stored> stored() {
        std::lock_guard g(mutex_);
        return stored_;
    }
    int reads() {
        std::lock_guard g(mutex_);
        return reads_;
    }

private:
    static bool same_attributes(const SecretEntry& a, const SecretEntry& b) {
        auto x = a.attributes, y = b.attributes;
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        return x == y;
    }
    static bool matches(const SecretEntry& stored, const SecretEntry& query) {
        if (query.match_schema && stored.schema != query.schema) return false;
        return std::all_of(query.attributes.begin(), query.attributes.end(), [&](const auto& attribute) {
            return std::find(stored.attributes.begin(), stored.attributes.end(), attribute) != stored.attributes.end();
        });
    }

    std::mutex mutex_;
    std::vector<Stored> stored_;
    std::optional<SecretAnswer> fail_;
    int reads_ = 0;
};

}  // namespace nimbrel::platform::fake
