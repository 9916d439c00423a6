#pragma once
#include <memory>

#include "platform/loopback_file_server.hpp"
#include "platform/main_loop.hpp"

namespace nimbrel::platform::linux_backend {

// The loopback file server on libsoup's HTTP server, run on the main loop's GLib context.
class SoupLoopbackFileServer : public LoopbackFileServer {
public:
    explicit SoupLoopbackFileServer(std::shared_ptr<MainLoop> loop);
    ~SoupLoopbackFileServer() override;
    base::Result<std::uint16_t> start(FileServerHandler handler) override;
    void stop() override;

    struct State;

private:
    std::shared_ptr<MainLoop> loop_;
    std::shared_ptr<State> state_;  // touched on the main thread only
};

}  // namespace nimbrel::platform::linux_backend
