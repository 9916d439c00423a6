#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nimbrel::platform {

// A launch of the program as handed to the instance that already runs.
struct SecondLaunch {
    std::vector<std::string> args;  // program path first
    std::string cwd;
    // X server time of the launch, so a window it opens may take the focus (0: unknown).
    std::uint32_t user_time = 0;
};

enum class LaunchClaim {
    // This process is the instance.
    Claimed,
    // The running instance took the launch; this process ends.
    HandedOver,
    // Another process holds the instance but did not take the launch in time (stopped, busy):
    // this process ends without starting anything.
    NotHandedOver,
};

// One running instance per user. The first process claims it; a later one hands over its launch
// and ends.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    virtual LaunchClaim claim_or_forward(const SecondLaunch& launch) = 0;
    // Calls the handler on the main loop with the launches that arrived since its last call: a
    // burst of launches comes as one batch, in arrival order.
    virtual void listen(std::function<void(std::vector<SecondLaunch>)> handler) = 0;
    // True when another process holds the instance right now.
    virtual bool other_instance_running() = 0;
    // Gives the instance up (before a relaunch).
    virtual void release() = 0;
};

}  // namespace nimbrel::platform
