// The loopback file server with real sockets: it listens on 127.0.0.1 only, sends the part of
// the file the handler names (in many chunks for a large part), headers only for HEAD, the
// handler's refusals as they are, and nothing once stopped.
#include "platform/linux/soup_loopback_file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>
#include <thread>

#include "test_support.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

// GLib's default context run on a thread of its own, as the program's main loop.
class GlibThreadLoop : public MainLoop {
public:
    GlibThreadLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_acquire(nullptr);
            g_main_loop_run(loop_);
            g_main_context_release(nullptr);
        });
        while (!g_main_loop_is_running(loop_)) std::this_thread::yield();
    }
    ~GlibThreadLoop() override {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
    }
    void post(std::function<void()> fn) override {
        auto* task = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT,
                                   [](gpointer d) {
                                       (*static_cast<std::function<void()>*>(d))();
                                       return G_SOURCE_REMOVE;
                                   },
                                   task, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    }
    void post_delayed(std::chrono::milliseconds, std::function<void()> fn) override { post(std::move(fn)); }
    void run() override {}
    void quit() override {}
    bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
    void on_terminate_request(std::function<void()>) override {}

private:
    GMainLoop* loop_;
    std::thread thread_;
};

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

// One request over a fresh connection; the whole reply, read until the server closes.
std::optional<Reply> request(std::uint16_t port, const std::string& method, const std::string& path,
                             const std::string& extra_headers = "") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                             extra_headers + "\r\n";
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    Reply r;
    r.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
    std::size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        const auto eol = raw.find("\r\n", at);
        const auto line = raw.substr(at, eol - at);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        at = eol + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

TEST(SoupLoopbackFileServer, SendsTheHandlersAnswers) {
    testing::TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i) content += std::to_string(i) + ",";
    auto file = dir.write("movie.mp4", content);

    auto loop = std::make_shared<GlibThreadLoop>();
    SoupLoopbackFileServer server(loop);
    std::vector<FileServerRequest> seen;
    auto port = server.start(
        [&](const FileServerRequest& r) {
            seen.push_back(r);
            FileServerAnswer a;
            if (r.path == "/missing") return a;
            a.status = r.range ? 206 : 200;
            a.content_type = "video/mp4";
            a.headers.emplace_back("X-Test", "yes");
            a.file = OwnedFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            a.offset = r.range ? 5 : 0;
            a.length = r.range ? 10 : content.size();
            return a;
        });
    ASSERT_TRUE(port) << port.error();
    ASSERT_NE(*port, 0);

    struct Case {
        std::string method;
        std::string path;
        std::string headers;
        int status;
        std::string body;
        std::string length;
    };
    const Case cases[] = {
        {"GET", "/whole", "", 200, content, std::to_string(content.size())},
        {"GET", "/part", "Range: bytes=5-14\r\n", 206, content.substr(5, 10), "10"},
        {"HEAD", "/whole", "", 200, "", std::to_string(content.size())},
        {"GET", "/missing", "", 404, "", "0"},
    };
    for (const auto& c : cases) {
        seen.clear();
        auto reply = request(*port, c.method, c.path, c.headers);
        ASSERT_TRUE(reply) << c.method << " " << c.path;
        EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply->headers["content-length"], c.length) << c.method << " " << c.path;
        EXPECT_TRUE(reply->body == c.body) << c.method << " " << c.path << ": " << reply->body.size() << " bytes";
        if (c.status != 404) {
            EXPECT_EQ(reply->headers["content-type"], "video/mp4");
            EXPECT_EQ(reply->headers["x-test"], "yes");
        }
        // The handler saw the request as sent; its range answer is not cut a second time.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].path, c.path);
        EXPECT_EQ(seen[0].range.has_value(), !c.headers.empty());
    }

    // Started again, it keeps its port; stopped, nothing answers there.
    auto again = server.start([](const FileServerRequest&) { return FileServerAnswer{}; });
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *port);
    server.stop();
    EXPECT_EQ(request(*port, "GET", "/whole"), std::nullopt);
}

TEST(SoupLoopbackFileServer, ListensOnLoopbackOnly) {
    auto loop = std::make_shared<GlibThreadLoop>();
    SoupLoopbackFileServer server(loop);
    auto port = server.start([](const FileServerRequest&) { return FileServerAnswer{}; });
    ASSERT_TRUE(port) << port.error();
    // Which address the port is bound to: the system's table of listening sockets.
    const std::string needle = fmt::format(":{:04X} ", *port);
    std::string table = testing::read_file("/proc/net/tcp");
    std::string bound;
    for (std::size_t at = table.find(needle); at != std::string::npos; at = table.find(needle, at + 1)) {
        const auto start = table.rfind(' ', at - 1) + 1;
        if (table.substr(at + needle.size() + 14, 2) == "0A") bound = table.substr(start, at - start);  // LISTEN
    }
    EXPECT_EQ(bound, "0100007F");  // 127.0.0.1
    EXPECT_EQ(testing::read_file("/proc/net/tcp6").find(needle), std::string::npos);
    server.stop();
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
