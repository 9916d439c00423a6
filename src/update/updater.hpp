#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "platform/processes.hpp"
#include "update/semver.hpp"

// The desktop framework's self-update service: it asks an endpoint for a release description,
// downloads the release's installer, verifies its minisign signature against the configured
// public key and starts it. What a check means for the program (status, schedule, pages) is the
// update feature's business.
//
// The release description is JSON: {"version", "notes", "pub_date", "url", "signature"}, where
// "signature" is the Base64 of the minisign signature file of the installer at "url".
namespace nimbrel::update {

// A release description is a few hundred bytes; an installer a few dozen megabytes.
inline constexpr std::uint64_t kReleaseDescriptionLimit = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kInstallerLimit = std::uint64_t{512} << 20;
// A download has no total deadline (a large installer on a slow line takes its time) but must
// keep up this average once its first minute has passed: a server that drips bytes fails.
inline constexpr std::uint64_t kMinDownloadRate = 16 * 1024;
inline constexpr std::chrono::seconds kMinDownloadRateAfter{60};

struct UpdaterSettings {
    // The Base64 of a minisign public-key file: every installer must verify against it.
    std::string pubkey;
    // Installers come only from https:// addresses; test builds also take the loopback double's
    // http://127.0.0.1.
    bool allow_loopback_http = false;
    // The download's limits (tests make the rate's grace short).
    std::uint64_t max_installer_bytes = kInstallerLimit;
    std::uint64_t min_download_rate = kMinDownloadRate;
    std::chrono::seconds min_download_rate_after = kMinDownloadRateAfter;
};

// A release the endpoint offers, with what its download needs.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
    // The check's headers; the download sends them all but the Cookie.
    std::vector<net::Header> headers;
};

enum class CheckKind {
    // The endpoint had nothing: a 204, or a 2xx whose body is empty or not JSON.
    NoContent,
    // The release offered is the running version (by semantic-version precedence).
    UpToDate,
    Offered,
};

struct CheckOutcome {
    CheckKind kind = CheckKind::NoContent;
    std::optional<Release> release;  // with Offered
};

class Updater;

// Collects what one check needs; build() makes the updater.
class UpdaterBuilder {
public:
    UpdaterBuilder(UpdaterSettings settings, std::string current_version);
    // Replaces the endpoints by this one address; fails with the error text when it is not an
    // absolute URL.
    base::Result<void> endpoint(const std::string& url);
    // Adds a request header; fails with the error text for a name or value that is not valid in HTTP.
    base::Result<void> header(const std::string& name, const std::string& value);
    // The updater, or the error text.
    base::Result<Updater> build() const;

private:
    UpdaterSettings settings_;
    std::string current_version_;
    std::string endpoint_;
    std::vector<net::Header> headers_;
};

class Updater {
public:
    // One request for the release description (with an Accept header for JSON when the headers
    // hold none): what the endpoint offers, or why the check failed.
    base::Result<CheckOutcome> check() const;

private:
    friend class UpdaterBuilder;
    UpdaterSettings settings_;
    std::string current_version_;
    std::string endpoint_;
    std::vector<net::Header> headers_;
};

// Called for every piece of the body with its length and the announced size.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Fetches the installer, calls back per chunk and once at the end of the body, then verifies it
// against the release's signature: the verified bytes, or the error text. Bytes that do not
// verify are never handed out.
base::Result<std::vector<std::uint8_t>> download(const UpdaterSettings& settings, const Release& release,
                                                 const ChunkCallback& on_chunk,
                                                 const std::function<void()>& on_finished);

// How an installer is started on this system.
struct InstallSpec {
    // A new private folder for the installer is made in here (the local data folder: /tmp may
    // be mounted noexec).
    std::filesystem::path folder_parent;
    // Arguments after the installer's path.
    std::vector<std::string> args;
    // Runs after the installer is written and before it starts (the program gives up its single
    // instance here, so a relaunch by the installer is not handed to this dying process).
    std::function<void()> before_start;
};

// Writes the installer (mode 0700) into a new 0700 folder and starts it in a session of its own
// (setsid), by argv, with no descriptors of this process. The path of the started
// installer, or the error text.
base::Result<std::filesystem::path> install(const Release& release, const std::vector<std::uint8_t>& bytes,
                                            const InstallSpec& spec, platform::Processes& processes);

// Removes the installer folders this program made in `parent` ("update-" and six characters)
// that were last changed more than `max_age` ago: a started installer has long finished with
// them by then. Entries of another shape, files and symbolic links are left alone. The number
// removed.
std::size_t remove_stale_installer_folders(const std::filesystem::path& parent,
                                           std::filesystem::file_time_type::duration max_age);

}  // namespace nimbrel::update
