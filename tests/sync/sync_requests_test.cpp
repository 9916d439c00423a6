#include <gtest/gtest.h>

#include "sync/sync_wire.hpp"
#include "sync_fixture.hpp"

namespace nimbrel::sync::test {
namespace {

using nlohmann::json;
using testing::ServiceDouble;

json reply(int status, const std::string& body) { return json::array({json{{"status", status}, {"body", body}}}); }

using SyncRequests = SyncFixture;

TEST_F(SyncRequests, ApiBaseUrlsHeadersAndTheVerificationReplies) {
    EXPECT_EQ(api_base_from(std::nullopt, "https://svc.example"), "https://svc.example");
    EXPECT_EQ(api_base_from(std::string(""), "https://svc.example"), "");
    EXPECT_EQ(api_base_from(std::string(" http://x/ "), "https://svc.example"), " http://x/ ");

    EXPECT_EQ(api_request("GET", "http://h:1/", kVerificationPath, "s").url, "http://h:1//api/nimbrel/encryption/verification");
    auto put = api_call("PUT", service.base(), kVerificationPath, "sess-a", verification_blob_body("QUJD"));
    ASSERT_TRUE(put) << put.error();
    auto log = service.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(ServiceDouble::header_names(log[0]),
              (std::vector<std::string>{"Host", "Accept", "VR-AppId", "VR-Version", "VR-Channel", "Cookie", "User-Agent",
                                        "Content-Type", "Content-Length"}));
    EXPECT_EQ(ServiceDouble::header(log[0], "Cookie"), "session_id=sess-a");
    EXPECT_EQ(ServiceDouble::header(log[0], "VR-Channel"), "linux");
    EXPECT_EQ(ServiceDouble::header(log[0], "User-Agent"), "Nimbrel/" NIMBREL_PROJECT_VERSION " (linux; x86_64)");
    EXPECT_EQ(log[0]["body"], R"({"verification_blob":"QUJD"})");

    const struct {
        const char* body;
        bool readable;
        std::optional<std::string> blob;
    } cases[] = {
        {R"({"verification_blob":null})", true, std::nullopt},
        {"{}", true, std::nullopt},
        {R"({"x":1,"verification_blob":"b","y":[2]})", true, "b"},
        {R"({"verification_blob":""})", true, ""},
        {"<html>", false, std::nullopt},
        {"[]", false, std::nullopt},
        {R"({"verification_blob":"a","verification_blob":"b"})", false, std::nullopt},
        {R"({"verification_blob":5})", false, std::nullopt},
    };
    for (auto& c : cases) {
        auto blob = read_verification_blob_response(c.body);
        EXPECT_EQ(blob.has_value(), c.readable) << c.body;
        if (c.readable && blob) {
            EXPECT_EQ(*blob, c.blob) << c.body;
        }
    }
    auto blob = read_verification_blob_response("[]");
    ASSERT_FALSE(blob);
    EXPECT_NE(blob.error().find("struct VerificationBlobResponse"), std::string::npos) << blob.error();
}

TEST_F(SyncRequests, FailuresNameMethodAndPathButNeverTheSession) {
    service.program("PUT", kVerificationPath, reply(500, "oops"));
    service.program("POST", kResetPath, reply(599, ""));
    // Each call fails; its error text.
    auto failure = [](const base::Result<std::string>& reply) {
        EXPECT_FALSE(reply);
        return nimbrel::test::error_of(reply).value_or("");
    };
    auto error = failure(api_call("PUT", service.base(), kVerificationPath, "secret-sid", "{}"));
    EXPECT_EQ(error, "API PUT /api/nimbrel/encryption/verification HTTP 500 Internal Server Error");
    error = failure(api_call("POST", service.base(), kResetPath, "secret-sid", "{}"));
    EXPECT_EQ(error, "API POST /api/nimbrel/encryption/reset HTTP 599 <unknown status code>");
    error = failure(api_call("GET", "http://127.0.0.1:9", kVerificationPath, "secret-sid", std::nullopt));
    EXPECT_EQ(error.rfind("API GET /api/nimbrel/encryption/verification failed: ", 0), 0u) << error;
    error = failure(api_call("GET", service.base(), kVerificationPath, "bad\r\nid", std::nullopt));
    EXPECT_EQ(error.find("bad"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret-sid"), std::string::npos);
    // A redirect is an answer, not followed: the cookie never travels to another place.
    service.program("GET", kVerificationPath,
                    json::array({json{{"status", 302}, {"headers", json::array({json::array({"Location", "/elsewhere"})})}}}));
    error = failure(api_call("GET", service.base(), kVerificationPath, "sid", std::nullopt));
    EXPECT_EQ(error, "API GET /api/nimbrel/encryption/verification HTTP 302 Found");
    EXPECT_TRUE(service.requests("/elsewhere").empty());
}

TEST(SyncWire, RepliesAreReadStrictlyAndWholly) {
    const std::string item =
        R"({"uuid":"u1","content_type":"text","content_hash":"h","created_at":"c","updated_at":"u",)"
        R"("last_used_at":"l","use_count":2,"is_pinned":false,"is_deleted":false,"device_id":"d","zzz":{"a":1}})";
    auto reply_with = [](const std::string& changes, const std::string& rest = "") {
        return R"({"status":0,"new_sync_cursor":"c1","server_changes":[)" + changes + R"(],"merged_clips":[])" + rest + "}";
    };
    auto ok = read_sync_response(reply_with(item, R"(,"extra":true)"));
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->server_changes.size(), 1u);
    EXPECT_FALSE(ok->server_changes[0].encrypted);
    EXPECT_FALSE(ok->server_changes[0].text_content);
    EXPECT_FALSE(ok->server_changes[0].image_ref);

    std::string without_use_count = item;
    without_use_count.replace(without_use_count.find(R"("use_count":2,)"), 14, "");
    const struct {
        const char* name;
        std::string body;
        std::string error_part;
    } bad[] = {
        {"no cursor", R"({"status":0,"server_changes":[],"merged_clips":[]})", "missing field `new_sync_cursor`"},
        {"null cursor", R"({"status":0,"new_sync_cursor":null,"server_changes":[],"merged_clips":[]})", "null"},
        {"status text", R"({"status":"0","new_sync_cursor":"c","server_changes":[],"merged_clips":[]})", "string"},
        {"status beyond i32", R"({"status":2147483648,"new_sync_cursor":"c","server_changes":[],"merged_clips":[]})", "2147483648"},
        {"item without use_count", reply_with(without_use_count), "missing field `use_count`"},
        {"item not an object", reply_with("5"), "struct SyncClipItem"},
        {"merged entry not an object", R"({"status":0,"new_sync_cursor":"c","server_changes":[],"merged_clips":[1]})",
         "struct MergedMeta"},
        {"not an object", "[1]", "struct SyncResponse"},
    };
    for (auto& c : bad) {
        auto r = read_sync_response(c.body);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
    }
    EXPECT_FALSE(read_device_register_response(R"({"status":0})"));
    auto reg = read_device_register_response("\"x\"");
    ASSERT_FALSE(reg);
    EXPECT_NE(reg.error().find("struct DeviceRegisterResponse"), std::string::npos);
}

TEST(SyncWire, PushItemsAreEncryptedAndKeyedNeverPlain) {
    auto keys = derive_sync_keys("pw", "acct");
    auto other = derive_sync_keys("pw2", "acct");
    LocalSyncRow row;
    row.uuid = "u";
    row.content_type = "text";
    row.text_content = "hello";
    row.content_hash = "rowhash";
    row.source_app = "gedit";
    row.device_id = "someone-else";
    EXPECT_FALSE(build_push_item(row, "me", nullptr));
    auto a = build_push_item(row, "me", &keys), b = build_push_item(row, "me", &keys), c = build_push_item(row, "me", &other);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->content_hash, keyed_content_hash(keys, "hello"));
    EXPECT_EQ(a->content_hash, b->content_hash);
    EXPECT_NE(a->text_content, b->text_content);
    EXPECT_NE(a->content_hash, c->content_hash);
    EXPECT_EQ(a->device_id, "me");
    EXPECT_TRUE(a->encrypted);
    EXPECT_EQ(decrypt_text(keys, *a->text_content), "hello");
    EXPECT_EQ(decrypt_text(keys, *a->source_app), "gedit");
    auto text = item_to_json(*a).dump();
    EXPECT_EQ(text.find("hello"), std::string::npos);
    EXPECT_EQ(text.find("gedit"), std::string::npos);
    EXPECT_EQ(text.rfind(R"({"uuid":"u","content_type":"text","text_content":")", 0), 0u) << text;

    row.text_content.reset();
    row.source_app.reset();
    auto empty = build_push_item(row, "me", &keys);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->content_hash, "rowhash");
    EXPECT_TRUE(empty->encrypted);
    EXPECT_NE(item_to_json(*empty).dump().find(R"("text_content":null)"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::sync::test
