#include "base/atomic_write_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/sanitize.hpp"

namespace nimbrel::base {

base::Result<void> atomic_write_file(const std::filesystem::path& target, std::string_view bytes) {
    if (!target.has_parent_path()) return base::failure("path has no parent");
    std::string name = target.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
        return base::failure("non-utf8 filename");
    }
    auto temp = target.parent_path() / (name + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return base::failure(std::strerror(errno));
    auto fail = [&](int err) -> base::Result<void> {
        ::close(fd);
        ::unlink(temp.c_str());
        return base::failure(std::strerror(err));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return base::failure(std::strerror(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return base::failure(std::strerror(err));
    }
    return {};
}

}  // namespace nimbrel::base
