#include "update/update_status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "app/command_table.hpp"
#include "i18n/localize.hpp"
#include "framework/page_bridge.hpp"
#include "app/tray/tray.hpp"
#include "platform/page_call.hpp"
#include "app/shell_fixture.hpp"

namespace nimbrel::update {
namespace {

using ::testing::ElementsAre;

TEST(UpdateStatus, JsonFormKeepsItsKeyOrderAndStartsAtTheInitialRecord) {
    EXPECT_EQ(update::to_json(update::UpdateStatus{}).dump(),
              R"({"checking":false,"available":false,"downloading":false,"downloaded":false,"version":null,)"
              R"("progress":0.0,"error":null,"last_check_at":null,"release_notes":null,"downloaded_bytes":0,)"
              R"("total_bytes":null,"error_step":null})");
    update::UpdateStatus s;
    s.available = s.downloading = true;
    s.version = "1.10.0";
    s.progress = 37.5;
    s.last_check_at = 1765000000;
    s.release_notes = "Fixes";
    s.downloaded_bytes = 1536;
    s.total_bytes = 4096;
    EXPECT_EQ(update::to_json(s).dump(),
              R"({"checking":false,"available":true,"downloading":true,"downloaded":false,"version":"1.10.0",)"
              R"("progress":37.5,"error":null,"last_check_at":1765000000,"release_notes":"Fixes",)"
              R"("downloaded_bytes":1536,"total_bytes":4096,"error_step":null})");
    // A failed download names its step after the keys pages knew before.
    s.downloading = false;
    s.error = "the installer address is not an https:// address";
    s.error_step = update::kDownloadStep;
    EXPECT_EQ(update::to_json(s).dump(),
              R"({"checking":false,"available":true,"downloading":false,"downloaded":false,"version":"1.10.0",)"
              R"("progress":37.5,"error":"the installer address is not an https:// address","last_check_at":1765000000,)"
              R"("release_notes":"Fixes","downloaded_bytes":1536,"total_bytes":4096,"error_step":"download"})");
}

TEST(UpdateStatus, LogLineWritesOptionalTextsInTheirDebugForm) {
    update::UpdateStatus s;
    EXPECT_EQ(update::update_status_line(s),
              "[Update] Status: checking=false, available=false, downloading=false, downloaded=false, version=None, "
              "progress=0.0%, error=None");
    s.downloaded = true;
    s.version = "2.0.0";
    s.progress = 100;
    s.error = "bad \"sig\"\\\n\x01";
    EXPECT_EQ(update::update_status_line(s),
              "[Update] Status: checking=false, available=false, downloading=false, downloaded=true, "
              "version=Some(\"2.0.0\"), progress=100.0%, error=Some(\"bad \\\"sig\\\"\\\\\\n\\u{1}\")");
}

class UpdatePublication : public app::ShellFixture {};

TEST_F(UpdatePublication, PublishingLogsBadgesTheTrayAndTellsThePages) {
    i18n::process_i18n()->apply_locale("en-US");
    app::tray::setup_tray(*app);
    auto service = std::make_shared<update::UpdateService>();
    app->state().manage<update::UpdateService>(service);
    {
        auto status = service->status.lock();
        status->downloaded = true;
        status->version = "1.2.3";
        status->progress = 100;
    }
    take_lines();
    update::publish_update_status(*app, *service);

    EXPECT_THAT(take_lines("nimbrel_lib::update"),
                ElementsAre("[Update] Status: checking=false, available=false, downloading=false, downloaded=true, "
                            "version=Some(\"1.2.3\"), progress=100.0%, error=None"));
    auto icon = fake.trays->fake(app::tray::kTrayId);
    EXPECT_EQ(icon->menu()[0].id, "update_restart");
    EXPECT_EQ(icon->menu()[0].text, "\xE2\xAC\x86\xEF\xB8\x8F Restart to Update v1.2.3");
    auto published = events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "update-status");
    EXPECT_EQ(published[0].payload["downloaded"], true);
    EXPECT_EQ(published[0].payload["version"], "1.2.3");

    // The page command answers with the same record, keys in order.
    auto answer = call("get_update_status", {}, "settings");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, published[0].payload);
}

// The pages get the record's text with its keys in order, from the event and from the command.
TEST_F(UpdatePublication, PagesGetTheRecordWithItsKeysInOrder) {
    auto service = std::make_shared<update::UpdateService>();
    app->state().manage<update::UpdateService>(service);
    {
        auto status = service->status.lock();
        status->available = true;
        status->version = "1.2.3";
    }
    const std::string record =
        R"({"checking":false,"available":true,"downloading":false,"downloaded":false,"version":"1.2.3",)"
        R"("progress":0.0,"error":null,"last_check_at":null,"release_notes":null,"downloaded_bytes":0,)"
        R"("total_bytes":null,"error_step":null})";

    std::vector<std::string> scripts;
    framework::BridgeServices services;
    services.grant_allows = [](std::string_view, std::string_view) { return true; };
    auto bridge = std::make_shared<framework::PageBridge>(
        app, services, [&](platform::ViewId, std::string script) { scripts.push_back(std::move(script)); });
    app->events().set_page_sink(bridge);
    bridge->page_call({"plugin:event|listen", {{"event", "update-status"}, {"handler", 1}}, "settings", 1,
                       framework::Reply([](bool ok, nlohmann::json v) { EXPECT_TRUE(ok) << v; })});
    update::emit_update_status(*app, update::snapshot_update_status(*service));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("\"update-status\", " + record + ");"), std::string::npos) << scripts[0];

    std::promise<std::string> answer;
    ASSERT_TRUE(app::invoke_handler(framework::Invocation{
        "get_update_status", nlohmann::json::object(), "settings", app,
        framework::Reply::with_text_sender([&](bool, std::string text) { answer.set_value(std::move(text)); })}));
    auto text = answer.get_future();
    ASSERT_EQ(text.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(text.get(), record);
}

}  // namespace
}  // namespace nimbrel::update
