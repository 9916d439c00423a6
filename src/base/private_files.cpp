#include "base/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nimbrel::base {
namespace {

// Clears the group and other bits of a path this user owns; links are left alone.
void tighten(const std::filesystem::path& path, const struct stat& st) {
    if (st.st_uid != ::geteuid() || S_ISLNK(st.st_mode)) return;
    if ((st.st_mode & 0077) == 0) return;
    ::chmod(path.c_str(), st.st_mode & 07700);
}

void tighten_below(const std::filesystem::path& dir, int depth) {
    if (depth > 16) return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        tighten(it->path(), st);
        if (S_ISDIR(st.st_mode)) tighten_below(it->path(), depth + 1);
    }
}

}  // namespace

std::error_code make_private_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    tighten(dir, st);
    return {};
}

std::error_code make_private_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return {errno, std::generic_category()};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0) {
        ::fchmod(fd, st.st_mode & 07700);
    }
    ::close(fd);
    return {};
}

void tighten_private_tree(const std::filesystem::path& root, std::initializer_list<const char*> skip_inside) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    tighten(root, st);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat child {};
        if (::lstat(it->path().c_str(), &child) != 0) continue;
        tighten(it->path(), child);
        if (!S_ISDIR(child.st_mode)) continue;
        bool skip = false;
        for (const char* name : skip_inside) skip = skip || it->path().filename() == name;
        if (!skip) tighten_below(it->path(), 1);
    }
}

}  // namespace nimbrel::base
