#pragma once
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nimbrel::test {

// Drops the calling thread's capability to read past file modes (root's), so a 000 file is
// unreadable here as it is for a user; restored at the end. Without that capability (any other
// user) it changes nothing.
struct WithoutReadOverride {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
    WithoutReadOverride() {
        if (::syscall(SYS_capget, &header, saved) != 0) return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutReadOverride() {
        if (dropped) ::syscall(SYS_capset, &header, saved);
    }
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;
};

}  // namespace nimbrel::test
