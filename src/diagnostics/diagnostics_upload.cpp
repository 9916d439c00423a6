#include "diagnostics/diagnostics_upload.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <future>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "base/private_files.hpp"
#include "base/sha256.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/log.hpp"
#include "net/http_client.hpp"
#include "net/json_reply.hpp"

namespace nimbrel::diagnostics {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDiagnosticsUploadTarget = "nimbrel_lib::diagnostics";
// Mixed into the host name before hashing, so the id says nothing about the name by itself.
constexpr std::string_view kClientIdSalt = "nimbrel-diag-salt-01";
static_assert(kClientIdSalt.size() == 20);

// The reply envelope of both feedback endpoints.
struct Envelope {
    std::int32_t status = 0;
    std::optional<std::string> message;
    nlohmann::json data;  // null when absent
};

base::Result<Envelope> read_envelope(const std::string& body) {
    auto doc = net::parse_reply_json(body);
    if (!doc) return base::failure(std::move(doc.error()));
    if (!doc->is_object()) {
        return base::failure(std::string("invalid type: ") + doc->type_name() + ", expected struct ApiEnvelope");
    }
    Envelope e;
    auto status = net::read_i32(*doc, "status", true);
    if (!status) return base::failure(std::move(status.error()));
    e.status = **status;
    auto message = net::read_optional_string(*doc, "message");
    if (!message) return base::failure(std::move(message.error()));
    e.message = std::move(*message);
    if (auto it = doc->find("data"); it != doc->end() && !it->is_null()) {
        if (!it->is_object()) {
            return base::failure(std::string("invalid type: ") + it->type_name() + ", expected a map");
        }
        e.data = *it;
    }
    return e;
}

// The envelope of a 2xx reply, or the reason the step failed.
base::Result<Envelope> service_call(const net::Request& request) {
    auto outcome = net::send(request);
    if (!outcome.ok()) return base::failure(outcome.error);
    const long status = outcome.response->status;
    if (status < 200 || status > 299) return base::failure("HTTP " + net::status_text(status));
    auto envelope = read_envelope(outcome.response->body);
    if (!envelope) return envelope;
    if (envelope->status != 0) {
        return base::failure("server status=" + std::to_string(envelope->status) +
                             " msg=" + net::service_text(envelope->message.value_or("")));
    }
    return envelope;
}

base::Result<std::string> required_string(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) return base::failure(std::string("missing field `") + key + "`");
    if (!it->is_string()) {
        return base::failure(std::string("invalid type: ") + it->type_name() + ", expected a string");
    }
    return it->get<std::string>();
}

nlohmann::ordered_json stage(const char* name) {
    nlohmann::ordered_json j;
    j["stage"] = name;
    return j;
}

net::RequestPolicy policy(std::chrono::seconds total) {
    auto p = net::guarded_policy();
    p.total_timeout = total;
    return p;
}

}  // namespace

std::string diagnostics_client_id(const std::optional<std::string>& host_name) {
    if (host_name && !host_name->empty()) {
        const std::string digest = base::sha256_hex(
            kClientIdSalt, std::span(reinterpret_cast<const std::uint8_t*>(host_name->data()), host_name->size()));
        return "inst-" + digest.substr(0, 16);
    }
    std::string plain;
    for (char c : base::new_uuid_v4()) {
        if (c != '-') plain.push_back(c);
    }
    return "anon-" + plain;
}

std::optional<std::string> read_host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
    return std::string(buf);
}

void move_sent_crash_reports_task(const fs::path& crash_folder, const fs::path& sent_folder,
                                  const std::vector<std::string>& names) {
    if (names.empty()) return;
    base::make_private_folder(sent_folder);
    for (const auto& name : names) {
        std::error_code ec;
        fs::rename(crash_folder / name, sent_folder / name, ec);
    }
}

namespace {

// Logs and shows the failure; the caller throws what it returns.
UploadError upload_failed(const ProgressSink& progress, const std::string& error) {
    framework::log::warn(kDiagnosticsUploadTarget, "[Diagnostics] upload failed: " + error);
    auto j = stage("failed");
    j["error"] = error;
    progress(j);
    return UploadError(error);
}

// The archive, built off the caller's thread.
DiagnosticsBundle build_bundle_blocking(const UploadInput& input, const fs::path& crash_folder,
                                        const BlockingRunner& run_blocking) {
    auto job = std::make_shared<std::promise<DiagnosticsBundle>>();
    auto bundle_future = job->get_future();
    run_blocking([job, input, crash_folder] {
        try {
            job->set_value(build_diagnostics_bundle(input.message, input.log_folder, crash_folder, input.dump_folder,
                                                    input.facts));
        } catch (...) {
            job->set_exception(std::current_exception());
        }
    });
    try {
        return bundle_future.get();
    } catch (const BundleError& e) {
        throw UploadError(std::string("zip failed: ") + e.what());
    } catch (const std::exception& e) {
        throw UploadError(std::string("zip task failed: ") + e.what());
    }
}

// Where the archive goes: the storage address to PUT it to and the path the submission names.
struct UploadTarget {
    std::string upload_url;
    std::string blob_path;
};

UploadTarget request_upload_target(const UploadInput& input, const std::vector<net::Header>& api_headers,
                                   const ProgressSink& progress) {
    net::Request url_request;
    url_request.url = input.service_base + "/api/ferrant/feedback/get-upload-url?file_type=log";
    url_request.headers = api_headers;
    url_request.policy = policy(std::chrono::seconds(60));
    auto url_reply = service_call(url_request);
    if (!url_reply) throw upload_failed(progress, "get-upload-url: " + url_reply.error());
    if (url_reply->data.is_null()) throw upload_failed(progress, "get-upload-url: missing data");
    auto upload_url = required_string(url_reply->data, "upload_url");
    if (!upload_url) throw upload_failed(progress, "get-upload-url: " + upload_url.error());
    auto blob_path = required_string(url_reply->data, "private_storage_url");
    if (!blob_path) throw upload_failed(progress, "get-upload-url: " + blob_path.error());
    return UploadTarget{std::move(*upload_url), std::move(*blob_path)};
}

// The storage address carries its own authorisation: none of the product headers and no cookie
// go there. The archive is not needed after the PUT: it moves into the request rather than being
// held twice.
void put_archive(const std::string& upload_url, std::string&& archive, const ProgressSink& progress) {
    net::Request put;
    put.method = "PUT";
    put.url = upload_url;
    put.headers = {{"x-ms-blob-type", "BlockBlob"}, {"Content-Type", "application/zip"}};
    put.body = std::move(archive);
    put.policy = policy(std::chrono::seconds(120));
    auto outcome = net::send(put);
    put.body.reset();
    if (!outcome.ok()) throw upload_failed(progress, "upload: " + outcome.error);
    const long status = outcome.response->status;
    if (status < 200 || status > 299) throw upload_failed(progress, "upload: HTTP " + net::status_text(status));
}

// The support record naming the uploaded archive; the service's feedback id when it gave one.
std::optional<std::string> submit_feedback(const UploadInput& input, const std::vector<net::Header>& api_headers,
                                           const std::string& blob_path, const DiagnosticsBundle& bundle,
                                           const ProgressSink& progress) {
    // The session id stays out of the record: the Cookie already tells the service who sends
    // it, and a live credential does not belong in a support record.
    nlohmann::ordered_json submission;
    submission["feedback_type"] = "debug_log";
    submission["session_id"] = base::new_uuid_v4();
    submission["description"] = input.message.empty() ? std::string("Diagnostics upload") : input.message;
    submission["blob_path"] = blob_path;
    submission["file_format"] = "zip";
    submission["app_id"] = "nimbrel";
    submission["client_id"] = diagnostics_client_id(input.host_name);
    submission["created_at"] =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    submission["crash_count"] = bundle.crash_count;
    submission["log_file_count"] = bundle.log_file_count;
    net::Request submit;
    submit.method = "POST";
    submit.url = input.service_base + "/api/ferrant/feedback/submit";
    submit.headers = api_headers;
    submit.headers.push_back({"Content-Type", "application/json"});
    submit.body = submission.dump();
    submit.policy = policy(std::chrono::seconds(60));
    auto submit_reply = service_call(submit);
    if (!submit_reply) throw upload_failed(progress, "submit: " + submit_reply.error());
    std::optional<std::string> feedback_id;
    if (submit_reply->data.is_object()) {
        auto it = submit_reply->data.find("feedback_id");
        if (it != submit_reply->data.end() && it->is_string()) feedback_id = it->get<std::string>();
    }
    return feedback_id;
}

// The crash reports that went with the archive move to "sent", off the caller's thread.
void move_sent_crash_reports_blocking(const fs::path& crash_folder, const fs::path& sent_folder,
                                      const std::vector<std::string>& names, const BlockingRunner& run_blocking) {
    auto moved = std::make_shared<std::promise<void>>();
    auto moved_future = moved->get_future();
    run_blocking([moved, crash_folder, sent_folder, names] {
        try {
            move_sent_crash_reports_task(crash_folder, sent_folder, names);
        } catch (...) {
        }
        moved->set_value();
    });
    moved_future.wait();
}

nlohmann::ordered_json report_upload_done(const DiagnosticsBundle& bundle, std::uint64_t archive_size,
                                          const std::optional<std::string>& feedback_id, const ProgressSink& progress) {
    auto done = stage("done");
    done["feedback_id"] = feedback_id ? nlohmann::ordered_json(*feedback_id) : nlohmann::ordered_json(nullptr);
    progress(done);
    framework::log::info(kDiagnosticsUploadTarget, "[Diagnostics] upload ok bytes=" + std::to_string(archive_size) +
                           " crashes=" + std::to_string(bundle.crash_count) +
                           " logs=" + std::to_string(bundle.log_file_count) +
                           " dumps=" + std::to_string(bundle.dump_count) + " feedback_id=" + net::debug_form(feedback_id));

    nlohmann::ordered_json result;
    result["success"] = true;
    result["feedback_id"] = done["feedback_id"];
    result["bytes_uploaded"] = archive_size;
    result["crash_count"] = bundle.crash_count;
    result["log_file_count"] = bundle.log_file_count;
    result["dump_count"] = bundle.dump_count;
    return result;
}

}  // namespace

nlohmann::ordered_json run_diagnostics_upload(const UploadInput& input, const ProgressSink& progress,
                                              const BlockingRunner& run_blocking) {
    framework::log::info(kDiagnosticsUploadTarget, "[Diagnostics] upload requested");
    progress(stage("preparing"));
    const fs::path crash_folder = input.log_folder / "crashes";
    const fs::path sent_folder = crash_folder / "sent";

    progress(stage("compressing"));
    DiagnosticsBundle bundle = build_bundle_blocking(input, crash_folder, run_blocking);
    if (bundle.crash_count == 0 && bundle.log_file_count == 0 && bundle.dump_count == 0) {
        auto j = stage("failed");
        j["error"] = "no logs to upload";
        progress(j);
        throw UploadError("no logs to upload");
    }

    const std::uint64_t archive_size = bundle.archive.size();
    progress(stage("uploading"));
    const auto api_headers = tracker_headers(input.session_id);
    const UploadTarget target = request_upload_target(input, api_headers, progress);
    put_archive(target.upload_url, std::move(bundle.archive), progress);

    progress(stage("submitting"));
    auto feedback_id = submit_feedback(input, api_headers, target.blob_path, bundle, progress);
    move_sent_crash_reports_blocking(crash_folder, sent_folder, bundle.included_crash_files, run_blocking);
    return report_upload_done(bundle, archive_size, feedback_id, progress);
}

}  // namespace nimbrel::diagnostics
