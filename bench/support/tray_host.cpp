#include "support/tray_host.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/wait_until.hpp"

extern char** environ;

namespace nimbrel::bench {

TrayHost::TrayHost() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    std::string width = std::to_string(kWidth), height = std::to_string(kHeight);
    const char* argv[] = {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", width.c_str(),
                          "--height", height.c_str(), "--transparent", "false", "--SetDockType", "true", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "trayer", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    ok_ = pid_ != 0 && wait_until([&] { return XGetSelectionOwner(display, selection) != 0; }, std::chrono::seconds(10),
                                  std::chrono::milliseconds(20));
    XCloseDisplay(display);
    if (ok_) std::this_thread::sleep_for(std::chrono::seconds(1));  // drawn and placed
}

TrayHost::~TrayHost() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace nimbrel::bench
