#pragma once
#include <chrono>
#include <memory>

#include "platform/credential_store.hpp"

namespace nimbrel::platform::linux_backend {

// The user's Secret Service (gnome-keyring and the like). Every call runs on a helper thread and
// is given up after its time limit (the conversation is cancelled and finishes on its own); a
// call that may ask the user (a read with ask_user, every write) waits up to prompt_time_limit.
std::shared_ptr<CredentialStore> secret_service_store(
    std::chrono::milliseconds time_limit = std::chrono::milliseconds(5000),
    std::chrono::milliseconds prompt_time_limit = std::chrono::minutes(2));

}  // namespace nimbrel::platform::linux_backend
