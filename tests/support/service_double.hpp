#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "net/http_client.hpp"

#ifndef NIMBREL_SERVICE_DOUBLE
#error "NIMBREL_SERVICE_DOUBLE must name tools/service_double/service_double.py"
#endif

namespace nimbrel::testing {

// One loopback service double per test, on an ephemeral port; it ends with the object (and
// with the test process, as it watches its standard input).
class ServiceDouble {
public:
    ServiceDouble() {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(NIMBREL_PYTHON3, "python3", NIMBREL_SERVICE_DOUBLE, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("service double did not start: " + line);
        port_ = std::stoi(line.substr(5));
    }
    ~ServiceDouble() {
        close(stdin_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    ServiceDouble(const ServiceDouble&) = delete;
    ServiceDouble& operator=(const ServiceDouble&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The next requests of the route get these replies in turn; the last one stays.
    void program(const std::string& method, const std::string& path, nlohmann::json replies) {
        control("/__double/program", {{"method", method}, {"path", path}, {"replies", std::move(replies)}});
    }
    // A sign-in code that the exchange turns into this session of this account.
    void add_account(const std::string& code, const std::string& session_id, const std::string& pelta_id,
                     const std::string& email, const std::string& name) {
        control("/__double/account",
                {{"code", code}, {"session_id", session_id}, {"pelta_id", pelta_id}, {"email", email}, {"name", name}});
    }
    void add_session(const std::string& session_id, const std::string& pelta_id, const std::string& email,
                     const std::string& name) {
        control("/__double/session", {{"session_id", session_id}, {"pelta_id", pelta_id}, {"email", email}, {"name", name}});
    }
    void reset() { control("/__double/reset", nlohmann::json::object()); }
    // How the translation endpoint answers image text blocks: "plain", "fenced",
    // "short_then_correct", "two_arrays" or "unchanged" (tools/service_double/image_translate_routes.py).
    void script_image_translation(const std::string& script) { control("/__double/translate_image", {{"script", script}}); }
    // Serves these bytes at the path (an installer): with a Content-Length header, or chunked
    // without one; with truncate_at the full length is announced but only that many bytes come.
    void serve_artifact(const std::string& path, const std::string& bytes, bool content_length = true,
                        std::optional<std::size_t> truncate_at = std::nullopt) {
        nlohmann::json body{{"path", path}, {"body_b64", base::base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))}, {"content_length", content_length}};
        if (truncate_at) body["truncate_at"] = *truncate_at;
        control("/__double/update/artifact", body);
    }
    // The same from a file the double reads at every request (large installers).
    void serve_artifact_file(const std::string& path, const std::string& file, bool content_length = true) {
        control("/__double/update/artifact", {{"path", path}, {"file", file}, {"content_length", content_length}});
    }
    // Every request so far (control requests aside).
    nlohmann::json log() const {
        net::Request r;
        r.url = base() + "/__double/log";
        r.policy.max_body_bytes = 0;  // the double's own record: as long as the test made it
        auto o = net::send(r);
        if (!o.ok()) throw std::runtime_error("double log: " + o.error);
        return nlohmann::json::parse(o.response->body);
    }
    // The requests of one path.
    std::vector<nlohmann::json> requests(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (auto& r : log()) {
            if (r["path"] == path) out.push_back(r);
        }
        return out;
    }
    // The header names of a logged request, in the order received.
    static std::vector<std::string> header_names(const nlohmann::json& request) {
        std::vector<std::string> out;
        for (auto& h : request["headers"]) out.push_back(h[0].get<std::string>());
        return out;
    }
    static std::string header(const nlohmann::json& request, const std::string& name) {
        for (auto& h : request["headers"]) {
            if (h[0] == name) return h[1];
        }
        return "<absent>";
    }

private:
    void control(const std::string& path, const nlohmann::json& body) const {
        net::Request r;
        r.method = "POST";
        r.url = base() + path;
        r.body = body.dump();
        auto o = net::send(r);
        if (!o.ok() || o.response->status != 200) throw std::runtime_error("double control failed: " + path);
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace nimbrel::testing
