#pragma once
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/diagnostics_bundle.hpp"

namespace nimbrel::diagnostics {

inline constexpr const char* kDiagnosticsProgressEvent = "diagnostics-upload-progress";

// The upload failed; what() is the whole rejection text.
class UploadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything one upload needs, read when the user presses Send.
struct UploadInput {
    std::string service_base;
    std::optional<std::string> session_id;  // sent only as the Cookie
    std::string message;
    std::filesystem::path log_folder;
    std::optional<std::filesystem::path> dump_folder;
    SystemFacts facts;
    std::optional<std::string> host_name;  // for the installation id
};

// The progress payloads, keys in their fixed order ("stage" first).
using ProgressSink = std::function<void(const nlohmann::ordered_json&)>;
// Runs a job on the blocking pool; the upload waits for it.
using BlockingRunner = std::function<void(std::function<void()>)>;

// The pseudonymous installation id: "inst-" and 16 hexadecimal digits from the host name, or
// "anon-" and a fresh random id when there is no host name.
std::string diagnostics_client_id(const std::optional<std::string>& host_name);
// This computer's host name, or nothing.
std::optional<std::string> read_host_name();

// Moves the named records from the crash folder into the sent folder (created when needed);
// every failure is ignored.
void move_sent_crash_reports_task(const std::filesystem::path& crash_folder, const std::filesystem::path& sent_folder,
                                  const std::vector<std::string>& names);

// The whole upload: bundle, upload address, PUT, submission, the move of the included unsent
// crash records. Reports each stage through progress; answers the command's reply, or throws
// UploadError with the rejection text (after the "failed" stage where one is due).
nlohmann::ordered_json run_diagnostics_upload(const UploadInput& input, const ProgressSink& progress,
                                              const BlockingRunner& run_blocking);

}  // namespace nimbrel::diagnostics
