#include "platform/linux/proc_process_table.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
// glibc 2.36 ships this header without C linkage markers.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace nimbrel::platform::linux_backend {
namespace {

struct StatFields {
    std::string command;
    std::uint32_t parent = 0;
    std::uint64_t start_time = 0;
};

// /proc/<pid>/stat: "pid (command) state ppid ... starttime(22) ..."; the command may hold
// blanks and parentheses, so the fields are counted from its last ')'.
std::optional<StatFields> read_stat(const std::filesystem::path& dir) {
    std::ifstream in(dir / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    StatFields f;
    f.command = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    for (int index = 3; rest >> field; ++index) {
        try {
            if (index == 4) f.parent = static_cast<std::uint32_t>(std::stoul(field));
            if (index == 22) {
                f.start_time = std::stoull(field);
                break;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return f;
}

std::optional<std::string> exe_name(const std::filesystem::path& dir) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(dir / "exe", ec);
    if (ec) return std::nullopt;
    std::string name = target.filename().string();
    // An executable replaced on disk (a package update) reads "<name> (deleted)".
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
        name.resize(name.size() - deleted.size());
    }
    if (name.empty()) return std::nullopt;
    return name;
}

bool is_below(const std::string& path, const std::string& folder) {
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace

std::optional<std::vector<ProcessRow>> ProcProcessTable::snapshot() {
    DIR* dir = ::opendir(root_.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<ProcessRow> rows;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0) continue;
        auto path = root_ / entry->d_name;
        auto stat = read_stat(path);
        if (!stat) continue;  // gone meanwhile
        ProcessRow row;
        row.pid = static_cast<std::uint32_t>(pid);
        row.parent_pid = stat->parent;
        row.start_time = stat->start_time;
        row.image = exe_name(path).value_or(stat->command);
        rows.push_back(std::move(row));
    }
    ::closedir(dir);
    return rows;
}

std::optional<std::string> ProcProcessTable::image_name(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    auto path = root_ / std::to_string(pid);
    if (auto name = exe_name(path)) return name;
    if (auto stat = read_stat(path)) return stat->command;
    return std::nullopt;
}

base::Result<bool> ProcProcessTable::uses_folder(const ProcessRow& process, const std::filesystem::path& folder) {
    std::string needle = folder.lexically_normal().string();
    while (needle.size() > 1 && needle.back() == '/') needle.pop_back();
    auto base = root_ / std::to_string(process.pid);
    auto fd_dir = base / "fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (dir == nullptr) return base::failure("open " + fd_dir.string() + ": " + std::strerror(errno));
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::error_code ec;
        auto target = std::filesystem::read_symlink(fd_dir / entry->d_name, ec);
        if (!ec && is_below(target.string(), needle)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    if (found) return true;
    // Mapped files (databases keep their shared-memory files mapped).
    std::ifstream maps(base / "maps");
    std::string line;
    while (std::getline(maps, line)) {
        auto slash = line.find('/');
        if (slash != std::string::npos && is_below(line.substr(slash), needle)) return true;
    }
    return false;
}

base::Result<void> ProcProcessTable::terminate(const ProcessRow& process) {
    int fd = ::pidfd_open(static_cast<pid_t>(process.pid), 0);
    if (fd < 0) return base::failure(std::string("pidfd_open: ") + std::strerror(errno));
    // With the pidfd held, the id cannot pass to another process; make sure it is still ours.
    auto stat = read_stat(root_ / std::to_string(process.pid));
    if (!stat || (process.start_time != 0 && stat->start_time != process.start_time)) {
        ::close(fd);
        return base::failure("the process ended or changed before it could be ended");
    }
    int rc = ::pidfd_send_signal(fd, SIGKILL, nullptr, 0);
    int err = errno;
    ::close(fd);
    if (rc != 0) return base::failure(std::string("kill: ") + std::strerror(err));
    return {};
}

std::uint32_t ProcProcessTable::own_pid() const { return static_cast<std::uint32_t>(::getpid()); }

bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit) {
    int fd = ::pidfd_open(static_cast<pid_t>(pid), 0);
    if (fd < 0) return errno == ESRCH;
    // A pidfd turns readable when the process ends, reaped or not.
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) break;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc > 0) {
            ended = true;
            break;
        }
        if (rc == 0) break;
        if (errno != EINTR) break;
    }
    ::close(fd);
    return ended;
}

}  // namespace nimbrel::platform::linux_backend
