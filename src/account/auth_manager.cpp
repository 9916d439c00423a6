#include "account/auth_manager.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/log.hpp"
#include "net/json_reply.hpp"

namespace nimbrel::account {

std::optional<std::string> current_session_id(AuthManager& auth) {
    auto guard = auth.session.lock();
    if (!*guard || (*guard)->session_id.empty()) return std::nullopt;
    return (*guard)->session_id;
}

AuthSnapshot auth_snapshot(AuthManager& auth) {
    auto guard = auth.session.lock();
    if (!*guard) return {};
    const auto& s = **guard;
    return {s.pelta_id, s.email, s.user_name, s.provider, true};
}

std::optional<AuthSession> load_auth_session(const std::filesystem::path& data_dir, const SessionProtector& protector) {
    std::ifstream in(data_dir / kAuthSessionFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    auto doc = net::parse_reply_json(text.str());
    if (!doc || !doc->is_object()) return std::nullopt;
    auto text_of = [&](const char* key, bool required, std::string& out) {
        auto it = doc->find(key);
        if (it == doc->end()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    AuthSession session;
    std::string stored;
    if (!text_of("session_id", true, stored) || !text_of("pelta_id", true, session.pelta_id) ||
        !text_of("email", true, session.email) || !text_of("user_name", true, session.user_name) ||
        !text_of("provider", false, session.provider)) {
        return std::nullopt;
    }
    auto opened = protector.open(stored);
    if (opened.kind == OpenedSession::Kind::Unopenable) {
        framework::log::warn("nimbrel_lib::auth",
                  "[Auth] The stored session cannot be opened with this keyring's key; signed out until the next sign-in");
        return std::nullopt;
    }
    session.session_id = std::move(opened.id);
    return session;
}

base::Result<void> save_auth_session(const std::filesystem::path& data_dir, const AuthSession& session,
                                     const SessionProtector& protector) {
    std::string text;
    try {
        auto sealed = protector.seal(session.session_id);
        if (!sealed) return base::failure(sealed.error());
        nlohmann::ordered_json doc;
        doc["session_id"] = *sealed;
        doc["pelta_id"] = session.pelta_id;
        doc["email"] = session.email;
        doc["user_name"] = session.user_name;
        doc["provider"] = session.provider;
        text = doc.dump(2);
    } catch (const nlohmann::json::exception& e) {
        std::string what = e.what();
        const auto bracket = what.find("] ");
        return base::failure(bracket == std::string::npos ? what : what.substr(bracket + 2));
    }
    const auto target = data_dir / kAuthSessionFile;
    const auto temp = data_dir / (std::string(kAuthSessionFile) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return base::failure(std::strerror(errno));
    auto fail = [&](int err) -> base::Result<void> {
        ::close(fd);
        ::unlink(temp.c_str());
        return base::failure(std::strerror(err));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return base::failure(std::strerror(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return base::failure(std::strerror(err));
    }
    return {};
}

}  // namespace nimbrel::account
