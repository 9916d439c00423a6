#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "account/auth_manager.hpp"
#include "net/http_client.hpp"

namespace nimbrel::account {

// The value of the first cookie named exactly session_id among the Set-Cookie headers, in the
// order received (a value that is not visible ASCII is skipped); it may be empty.
std::optional<std::string> extract_session_cookie(const std::vector<net::Header>& headers);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// The query's name/value pairs in the form-encoding rules ("+" is a space), in order.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

// The sign-in start: asks the service for the provider's sign-in address, keeps the temporary
// session as the pending sign-in and opens the address in the browser. Succeeds once the browser
// was launched; fails with the rejection text.
base::Result<void> auth_login(AuthManager& auth, const std::string& provider);

// Asks the service whose session this is.
base::Result<AuthSnapshot> check_is_login(const std::string& service_base, const std::string& session_id);

// A deep link's effect: a completed sign-in, a link that is not a sign-in (ignored), or the
// error text.
struct DeepLinkOutcome {
    enum class Kind { Completed, Ignored, Failed } kind = Kind::Failed;
    std::string error;
    // The link answered a sign-in the user started here (a stray link answers none): its failure
    // is the user's to see.
    bool answers_sign_in = false;
};
// Completes the sign-in this program started (and only that, and only within the pending
// sign-in's lifetime): exchanges the code for the final session, checks it, writes the file and
// installs the session.
DeepLinkOutcome handle_oauth_deeplink(AuthManager& auth, const std::string& address);

// The sign-in's own request headers.
std::vector<net::Header> sign_in_start_headers();
std::vector<net::Header> session_request_headers(const std::string& session_id);

}  // namespace nimbrel::account
