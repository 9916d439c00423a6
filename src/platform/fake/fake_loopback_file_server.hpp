#pragma once
#include "platform/loopback_file_server.hpp"

namespace nimbrel::platform::fake {

// Listens nowhere: tests call the handler it was started with as a request would.
class FakeLoopbackFileServer : public LoopbackFileServer {
public:
    base::Result<std::uint16_t> start(FileServerHandler h) override {
        if (!start_error.empty()) return base::failure(start_error);
        handler = std::move(h);
        running = true;
        return port;
    }
    void stop() override {
        running = false;
        handler = nullptr;
    }

    FileServerHandler handler;
    bool running = false;
    std::uint16_t port = 41234;
    std::string start_error;  // set to make start fail
};

}  // namespace nimbrel::platform::fake
