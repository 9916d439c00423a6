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

// One running instance per user. The first process claims it; a later one hands over its launch
// and ends.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // True when this process now is the instance; false when the launch was handed to the
    // running one (or could not be handed over, which is logged by the caller).
    virtual bool claim_or_forward(const SecondLaunch& launch) = 0;
    // Calls the handler on the main loop for each later launch.
    virtual void listen(std::function<void(SecondLaunch)> handler) = 0;
    // True when another process holds the instance right now.
    virtual bool other_instance_running() = 0;
    // Gives the instance up (before a relaunch).
    virtual void release() = 0;
};

}  // namespace nimbrel::platform
