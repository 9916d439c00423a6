#pragma once
#include <sys/types.h>

namespace nimbrel::bench {

// A classic system tray (trayer, XEmbed) at the foot of the screen, 400 x 32 pixels at its right
// end, for as long as the object lives: the tray host the program's icon goes to.
class TrayHost {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 32;

    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // The tray owns its selection (_NET_SYSTEM_TRAY_S0) and has had a moment to draw itself.
    bool ok() const { return ok_; }

private:
    pid_t pid_ = 0;
    bool ok_ = false;
};

}  // namespace nimbrel::bench
