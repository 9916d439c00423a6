#pragma once
#include "platform/loopback_file_server.hpp"

namespace nimbrel::platform::fake {

// Listens nowhere: tests call the handler it was started with as a request would.
class FakeLoopbackFileServer : public LoopbackFileServer {
public:
    std::optional<std::uint16_t> start(FileServerHandler h, std::string& error) override {
        if (!start_error.empty()) {
            error = start_error;
            return std::nullopt;
        }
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
