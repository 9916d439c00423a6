#pragma once
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace nimbrel::platform {

// One request to the loopback file server, as the handler sees it.
struct FileServerRequest {
    std::string method;                // "GET", "HEAD", ...
    std::string path;                  // the address's path as sent (still percent-encoded)
    std::optional<std::string> range;  // the Range header, when there is one
};

// An open file descriptor owned by the answer; closed when the answer is dropped.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The handler's answer: a status, headers and, for a body, the part of an open file to send
// (read while it is sent, never whole into memory). A HEAD request gets the headers only.
struct FileServerAnswer {
    int status = 404;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    OwnedFd file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

using FileServerHandler = std::function<FileServerAnswer(const FileServerRequest&)>;

// A plain HTTP server on 127.0.0.1 only, at a port the system picks, that hands every request
// to one handler. The media player of the pages streams local files from it with byte ranges.
// Start and stop may be called from any thread; the handler runs on the main thread.
class LoopbackFileServer {
public:
    virtual ~LoopbackFileServer() = default;
    // Listens (if not already) with this handler; the port, or the error text.
    virtual base::Result<std::uint16_t> start(FileServerHandler handler) = 0;
    // Stops listening and drops open connections; the port is given back.
    virtual void stop() = 0;
};

}  // namespace nimbrel::platform
