#include "platform/linux/soup_loopback_file_server.hpp"

#include <libsoup/soup.h>

#include <chrono>
#include <cstring>
#include <future>

namespace nimbrel::platform::linux_backend {

struct SoupLoopbackFileServer::State {
    SoupServer* server = nullptr;
    std::uint16_t port = 0;
    FileServerHandler handler;
};

namespace {

// Small enough that a connection never holds much, large enough to keep the player fed.
constexpr std::size_t kChunkBytes = 256u * 1024u;

// The rest of one answer's file part, sent a chunk at a time as the previous one is written.
struct Sending {
    OwnedFd file;
    std::uint64_t offset = 0;
    std::uint64_t remaining = 0;
};

void append_next_chunk(SoupServerMessage* msg, Sending* s) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (s->remaining == 0) {
        soup_message_body_complete(body);
        return;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(s->remaining, kChunkBytes));
    auto* buffer = static_cast<char*>(g_malloc(want));
    const ssize_t got = pread(s->file.get(), buffer, want, static_cast<off_t>(s->offset));
    if (got <= 0) {
        // The file became shorter (or unreadable) after the answer promised its length: the
        // connection is dropped rather than left waiting for bytes that will not come.
        g_free(buffer);
        s->remaining = 0;
        if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return;
    }
    s->offset += static_cast<std::uint64_t>(got);
    s->remaining -= static_cast<std::uint64_t>(got);
    GBytes* chunk = g_bytes_new_take(buffer, static_cast<gsize>(got));
    soup_message_body_append_bytes(body, chunk);  // takes its own reference
    g_bytes_unref(chunk);
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer data) { append_next_chunk(msg, static_cast<Sending*>(data)); }

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* state = static_cast<SoupLoopbackFileServer::State*>(data);
    FileServerRequest request;
    request.method = soup_server_message_get_method(msg);
    request.path = path != nullptr ? path : "/";
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    if (const char* range = soup_message_headers_get_one(in, "Range")) {
        request.range = range;
        // The handler answers ranges itself; libsoup must not cut the answer a second time.
        soup_message_headers_remove(in, "Range");
    }
    FileServerAnswer answer;
    if (state->handler) answer = state->handler(request);

    soup_server_message_set_status(msg, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(out, name.c_str(), value.c_str());
    if (!answer.content_type.empty()) soup_message_headers_set_content_type(out, answer.content_type.c_str(), nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    const bool has_file = answer.file.get() >= 0;
    if (has_file) soup_message_headers_set_content_length(out, static_cast<goffset>(answer.length));
    if (!has_file || answer.length == 0 || request.method == "HEAD") {
        soup_message_body_complete(body);
        return;
    }
    soup_message_body_set_accumulate(body, FALSE);
    auto* sending = new Sending{std::move(answer.file), answer.offset, answer.length};
    g_signal_connect_data(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), sending,
                          [](gpointer d, GClosure*) { delete static_cast<Sending*>(d); }, GConnectFlags(0));
    append_next_chunk(msg, sending);
}

void stop_on_loop(SoupLoopbackFileServer::State& state) {
    if (state.server != nullptr) {
        soup_server_disconnect(state.server);
        g_object_unref(state.server);
    }
    state.server = nullptr;
    state.port = 0;
    state.handler = nullptr;
}

base::Result<std::uint16_t> start_on_loop(SoupLoopbackFileServer::State& state, FileServerHandler handler) {
    state.handler = std::move(handler);
    if (state.server != nullptr) return state.port;
    SoupServer* server = soup_server_new("server-header", "", nullptr);
    soup_server_add_handler(server, nullptr, on_request, &state, nullptr);
    GError* gerror = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    const gboolean ok = soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &gerror);
    g_object_unref(address);
    if (!ok) {
        std::string error = gerror != nullptr ? gerror->message : "cannot listen on 127.0.0.1";
        if (gerror != nullptr) g_error_free(gerror);
        g_object_unref(server);
        state.handler = nullptr;
        return base::failure(std::move(error));
    }
    std::uint16_t port = 0;
    GSList* uris = soup_server_get_uris(server);
    if (uris != nullptr) port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    state.server = server;
    state.port = port;
    return port;
}

// Runs fn on the main loop and waits for it; at once when already there.
template <typename Fn>
auto on_main_loop(MainLoop& loop, Fn fn) -> decltype(fn()) {
    if (loop.is_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto done = task->get_future();
    loop.post([task] { (*task)(); });
    return done.get();
}

}  // namespace

SoupLoopbackFileServer::SoupLoopbackFileServer(std::shared_ptr<MainLoop> loop)
    : loop_(std::move(loop)), state_(std::make_shared<State>()) {}

SoupLoopbackFileServer::~SoupLoopbackFileServer() {
    if (state_->server == nullptr) return;
    if (loop_->is_main_thread()) {
        stop_on_loop(*state_);
    } else {
        loop_->post([state = state_] { stop_on_loop(*state); });
    }
}

base::Result<std::uint16_t> SoupLoopbackFileServer::start(FileServerHandler handler) {
    auto state = state_;
    return on_main_loop(*loop_,
                        [state, handler = std::move(handler)]() mutable { return start_on_loop(*state, std::move(handler)); });
}

void SoupLoopbackFileServer::stop() {
    auto state = state_;
    on_main_loop(*loop_, [state] { stop_on_loop(*state); });
}

}  // namespace nimbrel::platform::linux_backend
