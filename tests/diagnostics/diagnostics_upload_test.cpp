#include "diagnostics/diagnostics_upload.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "account/account_commands.hpp"
#include "account/auth_manager.hpp"
#include "app/command_table.hpp"
#include "base/base64.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/captured_log.hpp"
#include "support/service_double.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace nimbrel::diagnostics {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using test::run_command;
const auto run_tool = run_command;

std::string b64decode(const std::string& text) {
    auto bytes = base::base64_decode(text);
    return std::string(bytes.begin(), bytes.end());
}

struct Upload : ::testing::Test {
    testing::ServiceDouble service;
    test::TempDir dir;
    fs::path logs = dir / "logs";
    std::mutex mutex;
    std::vector<json> stages;

    void SetUp() override {
        dir.write("logs/nimbrel.log.2026-12-17", "[INFO] started\n");
        dir.write("logs/crashes/crash-1.json", R"({"kind":"panic"})");
        dir.write("logs/crashes/sent/crash-0.json", R"({"kind":"old"})");
        test::CapturedLog::instance().take();
    }

    UploadInput input(std::optional<std::string> session = std::nullopt, std::string message = "it froze") {
        UploadInput in;
        in.service_base = service.base();
        in.session_id = std::move(session);
        in.message = std::move(message);
        in.log_folder = logs;
        in.facts = {"2026-12-17T11:00:00+00:00", "0.19.74", "linux", "x86_64", "unix", "en-US"};
        in.host_name = "test-host";
        return in;
    }

    // The reply, or the rejection text in error.
    std::optional<nlohmann::ordered_json> upload(const UploadInput& in, std::string& error) {
        try {
            return run_diagnostics_upload(
                in,
                [this](const nlohmann::ordered_json& p) {
                    std::lock_guard g(mutex);
                    stages.push_back(json::parse(p.dump()));
                    order.push_back(p.dump());
                },
                [](std::function<void()> job) { std::thread(std::move(job)).detach(); });
        } catch (const UploadError& e) {
            error = e.what();
            return std::nullopt;
        }
    }
    std::vector<std::string> stage_names() {
        std::vector<std::string> out;
        for (auto& s : stages) out.push_back(s["stage"]);
        return out;
    }
    std::vector<std::string> order;  // the payloads as sent, keys in their order
};

TEST_F(Upload, SignedInHappyPath) {
    std::string error;
    auto reply = upload(input("sess-123"), error);
    ASSERT_TRUE(reply) << error;
    EXPECT_EQ(stage_names(), (std::vector<std::string>{"preparing", "compressing", "uploading", "submitting", "done"}));
    EXPECT_EQ(order.back(), R"({"stage":"done","feedback_id":"fb-1"})");
    EXPECT_EQ(reply->dump(), R"({"success":true,"feedback_id":"fb-1","bytes_uploaded":)" +
                                 std::to_string((*reply)["bytes_uploaded"].get<std::uint64_t>()) +
                                 R"(,"crash_count":1,"log_file_count":1,"dump_count":0})");

    // The stored PUT body is the archive, whole and readable.
    auto puts = service.requests("/__storage/diagnostics-1.zip");
    ASSERT_EQ(puts.size(), 1u);
    const std::string archive = b64decode(puts[0]["body_b64"]);
    EXPECT_EQ(archive.size(), (*reply)["bytes_uploaded"].get<std::uint64_t>());
    auto zip = dir / "put.zip";
    test::write_file(zip, archive);
    EXPECT_NE(run_tool("unzip -t " + zip.string()).find("No errors detected"), std::string::npos);
    const std::string listing = run_tool("unzip -Z1 " + zip.string());
    EXPECT_EQ(listing, "system-info.txt\nuser-report.txt\nlogs/nimbrel.log.2026-12-17\ncrashes/crash-1.json\n"
                       "crashes/sent-crash-0.json\n");
    EXPECT_EQ(puts[0]["query"], "sv=2024&sig=secret-signature-1");
    // The storage gets no product headers and no cookie.
    auto put_headers = testing::ServiceDouble::header_names(puts[0]);
    EXPECT_EQ(testing::ServiceDouble::header(puts[0], "x-ms-blob-type"), "BlockBlob");
    EXPECT_EQ(testing::ServiceDouble::header(puts[0], "Content-Type"), "application/zip");
    for (const auto& name : put_headers) {
        EXPECT_TRUE(name != "Cookie" && name.rfind("VR-", 0) != 0 && name != "User-Agent") << name;
    }

    auto url_requests = service.requests("/api/ferrant/feedback/get-upload-url");
    ASSERT_EQ(url_requests.size(), 1u);
    EXPECT_EQ(url_requests[0]["query"], "file_type=log");
    auto submits = service.requests("/api/ferrant/feedback/submit");
    ASSERT_EQ(submits.size(), 1u);
    for (const auto& r : {url_requests[0], submits[0]}) {
        EXPECT_EQ(testing::ServiceDouble::header(r, "Cookie"), "session_id=sess-123");
        EXPECT_EQ(testing::ServiceDouble::header(r, "VR-AppId"), "nimbrel");
        EXPECT_EQ(testing::ServiceDouble::header(r, "VR-Channel"), "linux");
        EXPECT_EQ(testing::ServiceDouble::header(r, "User-Agent"), "Nimbrel/" NIMBREL_PROJECT_VERSION " (linux; x86_64)");
    }
    EXPECT_EQ(testing::ServiceDouble::header(submits[0], "Content-Type"), "application/json");

    // The record, keys in order, without the session id.
    const std::string body = submits[0]["body"];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        body, m,
        std::regex(R"re(\{"feedback_type":"debug_log","session_id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","description":"it froze","blob_path":"feedback/diagnostics-1.zip","file_format":"zip","app_id":"nimbrel","client_id":"(inst-[0-9a-f]{16})","created_at":([0-9]+),"crash_count":1,"log_file_count":1\})re")))
        << body;
    EXPECT_EQ(m[1].str(), diagnostics_client_id(std::string("test-host")));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_NEAR(static_cast<double>(std::stoll(m[2].str())), static_cast<double>(now), 60.0) << "whole seconds";
    EXPECT_EQ(body.find("sess-123"), std::string::npos);

    // Only after the accepted submission: the included unsent record lies in sent/.
    EXPECT_FALSE(fs::exists(logs / "crashes/crash-1.json"));
    EXPECT_TRUE(fs::exists(logs / "crashes/sent/crash-1.json"));

    // The log says what happened, never the session, the cookie or the storage signature.
    bool ok_line = false;
    for (const auto& line : test::CapturedLog::instance().take()) {
        EXPECT_EQ(line.find("sess-123"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-signature"), std::string::npos) << line;
        if (line.find("[Diagnostics] upload ok bytes=") != std::string::npos) {
            ok_line = true;
            EXPECT_NE(line.find(" crashes=1 logs=1 dumps=0 feedback_id=Some(\"fb-1\")"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(ok_line);

    // The next upload takes the moved record as an already sent one.
    stages.clear();
    dir.write("logs/nimbrel.log.2026-12-18", "more\n");
    ASSERT_TRUE(upload(input("sess-123"), error)) << error;
    test::write_file(zip, b64decode(service.requests("/__storage/diagnostics-2.zip").at(0)["body_b64"]));
    EXPECT_NE(run_tool("unzip -Z1 " + zip.string()).find("crashes/sent-crash-1.json"), std::string::npos);
}

TEST_F(Upload, SignedOutSendsNoCookieAndEmptyMessageGetsTheDefaultDescription) {
    std::string error;
    ASSERT_TRUE(upload(input(std::nullopt, ""), error)) << error;
    for (const auto& r : service.log()) {
        EXPECT_EQ(testing::ServiceDouble::header(r, "Cookie"), "<absent>") << r["path"];
    }
    auto submits = service.requests("/api/ferrant/feedback/submit");
    ASSERT_FALSE(submits.empty());
    auto record = json::parse(submits[0]["body"].get<std::string>());
    EXPECT_EQ(record["description"], "Diagnostics upload");
    EXPECT_FALSE(record.contains("user_session_id"));
}

TEST_F(Upload, FailuresRejectAnnounceAndLeaveTheRecords) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        json replies;
        std::string error;  // the rejection text (or its beginning when it ends in '*')
        bool submitted;
    };
    const std::string url = "/api/ferrant/feedback/get-upload-url";
    const std::string submit = "/api/ferrant/feedback/submit";
    auto reply = [](int status, json body) { return json::array({{{"status", status}, {"body", body.dump()}}}); };
    const Case cases[] = {
        {"missing data", "GET", url.c_str(), reply(200, {{"status", 0}, {"data", nullptr}}),
         "get-upload-url: missing data", false},
        {"service status with message", "GET", url.c_str(), reply(200, {{"status", 3}, {"message", "quota"}}),
         "get-upload-url: server status=3 msg=quota", false},
        {"service status without message", "GET", url.c_str(), reply(200, {{"status", 3}}),
         "get-upload-url: server status=3 msg=", false},
        {"404", "GET", url.c_str(), reply(404, {{"status", 0}}), "get-upload-url: HTTP 404 Not Found", false},
        {"no status", "GET", url.c_str(), reply(200, {{"data", nullptr}}), "get-upload-url: missing field `status`",
         false},
        {"PUT refused", "PUT", "/__storage/diagnostics-1.zip", json::array({{{"status", 403}}}),
         "upload: HTTP 403 Forbidden", false},
        {"PUT connection dropped", "PUT", "/__storage/diagnostics-1.zip", json::array({{{"close", true}}}), "upload: *",
         false},
        {"submission refused by status", "POST", submit.c_str(), reply(200, {{"status", 5}, {"message", "busy"}}),
         "submit: server status=5 msg=busy", true},
        {"submission 500", "POST", submit.c_str(), json::array({{{"status", 500}, {"body", "<html>oops</html>"}}}),
         "submit: HTTP 500 Internal Server Error", true},
        {"submission not JSON", "POST", submit.c_str(), json::array({{{"status", 200}, {"body", "<html>"}}}),
         "submit: *", true},
    };
    for (const auto& c : cases) {
        service.reset();
        stages.clear();
        service.program(c.method, c.path, c.replies);
        test::CapturedLog::instance().take();
        std::string error;
        EXPECT_FALSE(upload(input("sess-9"), error)) << c.name;
        if (c.error.back() == '*') {
            EXPECT_EQ(error.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.name << ": " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(stages.back(), json({{"stage", "failed"}, {"error", error}})) << c.name;
        EXPECT_EQ(service.requests(submit).size(), c.submitted ? 1u : 0u) << c.name;
        EXPECT_TRUE(fs::exists(logs / "crashes/crash-1.json")) << c.name << ": a failed upload moves nothing";
        bool warned = false;
        for (const auto& line : test::CapturedLog::instance().take()) {
            if (line == "nimbrel_lib::diagnostics [Diagnostics] upload failed: " + error) warned = true;
            EXPECT_EQ(line.find("secret-signature"), std::string::npos) << c.name << ": " << line;
            EXPECT_EQ(line.find("sess-9"), std::string::npos) << c.name << ": " << line;
        }
        EXPECT_TRUE(warned) << c.name;
    }
}

TEST_F(Upload, SubmissionWithoutDataSucceedsWithoutFeedbackId) {
    service.program("POST", "/api/ferrant/feedback/submit", json::array({{{"status", 200}, {"body", R"({"status":0})"}}}));
    service.program("PUT", "/__storage/diagnostics-1.zip", json::array({{{"status", 200}}}));
    std::string error;
    auto reply = upload(input(), error);
    ASSERT_TRUE(reply) << error;
    EXPECT_TRUE((*reply)["feedback_id"].is_null());
    EXPECT_EQ(order.back(), R"({"stage":"done","feedback_id":null})");
}

TEST_F(Upload, NothingCountedNothingSent) {
    fs::remove(logs / "nimbrel.log.2026-12-17");
    fs::remove(logs / "crashes/crash-1.json");  // only an already sent record is left
    std::string error;
    EXPECT_FALSE(upload(input(), error));
    EXPECT_EQ(error, "no logs to upload");
    EXPECT_EQ(stage_names(), (std::vector<std::string>{"preparing", "compressing", "failed"}));
    EXPECT_EQ(stages.back()["error"], "no logs to upload");
    EXPECT_TRUE(service.log().empty());
}

TEST(ClientId, SameHostSameIdNoHostAFreshAnonymousId) {
    const auto a = diagnostics_client_id(std::string("box"));
    EXPECT_TRUE(std::regex_match(a, std::regex("inst-[0-9a-f]{16}"))) << a;
    EXPECT_EQ(a, diagnostics_client_id(std::string("box")));
    EXPECT_NE(a, diagnostics_client_id(std::string("Box")));
    const auto x = diagnostics_client_id(std::nullopt);
    const auto y = diagnostics_client_id(std::string());
    EXPECT_TRUE(std::regex_match(x, std::regex("anon-[0-9a-f]{32}"))) << x;
    EXPECT_TRUE(std::regex_match(y, std::regex("anon-[0-9a-f]{32}"))) << y;
    EXPECT_NE(x, y);
}

// Through the page command: the stages reach every window as events, the answer keeps its key
// order, and a session of the account manager goes as the Cookie.
TEST(UploadCommand, EmitsProgressAndAnswers) {
    testing::ServiceDouble service;
    test::TempDir home;
    platform::fake::FakePlatform fake;
    fake.env->set("XDG_DATA_HOME", home.path().string());
    fake.env->set("NIMBREL_SERVICE_BASE", service.base());
    home.write("com.tarnwick.nimbrel/logs/nimbrel.log.2026-12-17", "line\n");
    auto app = std::make_shared<framework::App>(fake.platform());
    auto auth = std::make_shared<account::AuthManager>();
    *auth->session.lock() = account::AuthSession{"sess-cmd", "p", "e@x", "n", "google"};
    app->state().manage<account::AuthManager>(auth);
    account::give_upload_session(*app);
    std::mutex m;
    std::vector<std::string> seen;
    app->events().listen(kDiagnosticsProgressEvent, [&](const json& p) {
        std::lock_guard g(m);
        seen.push_back(p["stage"]);
    });

    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = promise->get_future();
    framework::Invocation inv{"upload_diagnostics", json{{"message", nullptr}}, "settings", app,
                              framework::Reply::with_text_sender(
                                  [promise](bool ok, std::string v) { promise->set_value({ok, std::move(v)}); })};
    ASSERT_TRUE(app::invoke_handler(std::move(inv)));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [ok, value] = answer.get();
    ASSERT_TRUE(ok) << value;
    EXPECT_EQ(value.rfind(R"({"success":true,"feedback_id":"fb-1","bytes_uploaded":)", 0), 0u) << value;
    std::lock_guard g(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"preparing", "compressing", "uploading", "submitting", "done"}));
    auto submits = service.requests("/api/ferrant/feedback/submit");
    ASSERT_EQ(submits.size(), 1u);
    EXPECT_EQ(testing::ServiceDouble::header(submits[0], "Cookie"), "session_id=sess-cmd");
}

}  // namespace
}  // namespace nimbrel::diagnostics
