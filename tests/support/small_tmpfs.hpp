#pragma once
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace nimbrel::test {

// A tmpfs of a few KiB mounted on a folder, for the faults of a full or read-only disk. Mounting
// needs root (the test machines run tests as root); error() says why it could not be mounted.
class SmallTmpfs {
public:
    SmallTmpfs(const std::filesystem::path& at, std::size_t bytes, bool read_only = false) : at_(at) {
        std::filesystem::create_directories(at_);
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
        if (::mount("tmpfs", at_.c_str(), "tmpfs", flags, options.c_str()) != 0) {
            error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Writes one file until the disk is full; true when the write stopped at ENOSPC.
    bool fill(const std::string& name = "filler") const {
        int fd = ::open((at_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        char block[4096] = {};
        int last = 0;
        for (;;) {
            if (::write(fd, block, sizeof block) < 0) {
                last = errno;
                break;
            }
        }
        // Whatever a page holds: fill the last partial block byte by byte.
        while (last == ENOSPC && ::write(fd, block, 1) == 1) {
        }
        ::close(fd);
        return last == ENOSPC;
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace nimbrel::test
