#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/event_bus.hpp"

namespace nimbrel::framework {

// The event on which arriving links are announced, as a JSON array of addresses.
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// Links of the program's own URL schemes that reach it as launch arguments. The desktop starts
// the program with the address as an argument; a second launch hands its arguments to the
// running instance, which passes them here.
class DeepLinkService {
public:
    DeepLinkService(EventBus& events, std::vector<std::string> schemes);

    // The arguments that are addresses of a configured scheme (compared without case), in order.
    // The first argument is the program path and is never a link.
    std::vector<std::string> links_in(const std::vector<std::string>& args) const;

    // Takes a launch's arguments: when they hold links, they become the current links and are
    // announced on kDeepLinkEvent. Returns the links found.
    std::vector<std::string> handle_launch(const std::vector<std::string>& args);
    // The same without the announcement, for the first launch, before anything listens; the
    // listener set up later reads get_current().
    std::vector<std::string> record_launch(const std::vector<std::string>& args);

    // The links of the latest launch that had any; nothing before the first.
    std::optional<std::vector<std::string>> get_current() const;

private:
    std::vector<std::string> take(const std::vector<std::string>& args);

    EventBus& events_;
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> current_;
};

// The address as it may be logged: scheme, host and path; never the query or fragment (a link
// may carry a one-time sign-in code) nor user information.
std::string loggable_link(std::string_view address);

}  // namespace nimbrel::framework
