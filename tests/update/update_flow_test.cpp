#include "update/update_flow.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "i18n/localize.hpp"
#include "app/tray/tray.hpp"
#include "update_fixture.hpp"
#include "support/result_text.hpp"

namespace nimbrel::update {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string query_value(const std::string& query, const std::string& key) {
    for (std::size_t start = 0; start <= query.size();) {
        auto end = query.find('&', start);
        auto pair = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "<absent>";
}

using UpdateCheck = UpdateFixture;

TEST_F(UpdateCheck, SignedOutSendsEightHeadersInOrderAndEncodesTheQuery) {
    config->current_version = "1.4.2+5";
    client = "id with space \xC3\xA9";
    auto [result, error] = nimbrel::test::split(check_for_updates(*app));
    ASSERT_TRUE(result) << error;
    auto requests = service.requests(kCheckPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_THAT(testing::ServiceDouble::header_names(r),
                ElementsAre("Host", "VR-Client-Id", "VR-Version", "VR-Channel", "VR-App-Id", "VR-Build-Time",
                            "VR-Request-Id", "VR-Timestamp", "User-Agent", "Accept"));
    // Sent as it is; the double logs header bytes read as Latin-1.
    EXPECT_EQ(testing::ServiceDouble::header(r, "VR-Client-Id"), "id with space \xC3\x83\xC2\xA9");
    EXPECT_EQ(testing::ServiceDouble::header(r, "VR-Channel"), "stable");
    EXPECT_EQ(testing::ServiceDouble::header(r, "User-Agent"), "TarnwickVoice/1.4.2+5");
    EXPECT_EQ(testing::ServiceDouble::header(r, "VR-Timestamp"), std::to_string(fake.clock->now_micros() / 1000000));
    EXPECT_EQ(testing::ServiceDouble::header(r, "VR-Request-Id").size(), 36u);
    EXPECT_EQ(testing::ServiceDouble::header(r, "Accept"), "application/json");
    EXPECT_EQ(query_value(r["query"], "version"), "1.4.2%2B5");
    EXPECT_EQ(query_value(r["query"], "client_id"), "id%20with%20space%20%C3%A9");
    EXPECT_EQ(query_value(r["query"], "channel"), "stable");
    EXPECT_EQ(query_value(r["query"], "app_id"), "%7B6F1C2B7A-3D4E-4A59-9B8C-7E2D1F0A5C43%7D");
    EXPECT_EQ(query_value(r["query"], "build_time"), kUpdateBuildTime);
    auto lines = log_lines();
    EXPECT_TRUE(has_line(lines, "[Update]   Platform: linux-x64"));
    EXPECT_TRUE(has_line(lines, "[Update]   Session cookie: none (logged out)"));
}

TEST_F(UpdateCheck, SignedInAddsTheCookieLastAndNeverLogsTheSessionId) {
    session = "sess-SECRET-42";
    auto [result, error] = nimbrel::test::split(check_for_updates(*app));
    ASSERT_TRUE(result) << error;
    auto r = service.requests(kCheckPath).at(0);
    auto names = testing::ServiceDouble::header_names(r);
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names[9], "Cookie");
    EXPECT_EQ(testing::ServiceDouble::header(r, "Cookie"), "session_id=sess-SECRET-42");
    auto lines = log_lines();
    EXPECT_TRUE(has_line(lines, "[Update]   Session cookie: attached"));
    EXPECT_TRUE(has_line(lines, "[Update]   Header: Cookie = (not logged)"));
    EXPECT_FALSE(has_line(lines, "SECRET"));
}

TEST_F(UpdateCheck, AControlCharacterInTheClientIdFailsBeforeAnyRequest) {
    client = "bad\nid";
    auto [result, error] = nimbrel::test::split(check_for_updates(*app));
    EXPECT_FALSE(result);
    EXPECT_EQ(error, "invalid HTTP header value for VR-Client-Id");
    EXPECT_TRUE(service.requests(kCheckPath).empty());
    auto s = now();
    EXPECT_FALSE(s.checking);
    EXPECT_EQ(s.error, error);
    EXPECT_EQ(s.last_check_at, std::nullopt);
}

TEST_F(UpdateCheck, NothingNewIsDecidedOnTheAnswerItself) {
    struct Case {
        int status;
        std::string body;
        const char* line;
    } cases[] = {
        {204, "", "[Update] No update available (server returned 204 No Content)"},
        {200, "", "[Update] No update available (server returned 204 No Content)"},
        {200, "version: 9.9.9\nurl: x\n", "[Update] No update available (server returned 204 No Content)"},
        {200, R"({"version":"1.4.2","url":"https://x","signature":"s"})", "[Update] Already up to date (v1.4.2)"},
    };
    for (const auto& c : cases) {
        // A finished download of another release goes with "nothing new".
        {
            auto s = status->status.lock();
            s->available = s->downloaded = true;
            s->version = "1.5.0";
            s->downloaded_bytes = 10;
        }
        *pending->installer.lock() = std::vector<std::uint8_t>{1, 2, 3};
        *pending->update.lock() = Release{};
        answer_check(c.status, c.body);
        fake.clock->advance(std::chrono::seconds(5));
        auto [result, error] = nimbrel::test::split(check_for_updates(*app));
        ASSERT_TRUE(result) << error;
        EXPECT_FALSE(result->available);
        UpdateStatus expected;
        expected.last_check_at = fake.clock->now_micros() / 1000000;
        EXPECT_EQ(now(), expected) << c.status << " " << c.body;
        EXPECT_FALSE(pending->installer.snapshot());
        EXPECT_FALSE(pending->update.snapshot());
        EXPECT_TRUE(has_line(log_lines(), c.line)) << c.line;
    }
}

TEST_F(UpdateCheck, AServerErrorIsAnErrorWhateverItsBodySays) {
    answer_check(503, "204 No Content");
    auto [result, error] = nimbrel::test::split(check_for_updates(*app));
    EXPECT_FALSE(result);
    EXPECT_EQ(error, "the update server answered 503 Service Unavailable");
    EXPECT_EQ(now().error, error);
    EXPECT_TRUE(has_line(log_lines(), "[Update] Check failed: the update server answered 503 Service Unavailable"));
}

TEST_F(UpdateCheck, ANewerOrLowerReleaseIsOfferedWithItsNotes) {
    for (const char* version : {"1.5.0", "1.3.9", "1.4.2-rc1"}) {
        offer(version, "installer");
        auto [result, error] = nimbrel::test::split(check_for_updates(*app));
        ASSERT_TRUE(result) << error;
        EXPECT_TRUE(result->available);
        EXPECT_EQ(result->version, version);
        auto s = now();
        EXPECT_TRUE(s.available);
        EXPECT_EQ(s.version, version);
        EXPECT_EQ(s.release_notes, "Fixes");
        EXPECT_EQ(pending->update.snapshot()->version, version);
    }
}

TEST_F(UpdateCheck, AnUnreachableServerKeepsAFinishedDownloadAndTheSameVersionKeepsIt) {
    offer("1.5.0", "installer bytes");
    ASSERT_TRUE(check_for_updates(*app).has_value());
    ASSERT_TRUE(download_pending_update(*app).has_value());
    // The same offer again keeps the download.
    ASSERT_TRUE(check_for_updates(*app).has_value());
    EXPECT_TRUE(now().downloaded);
    config->service_base = "http://127.0.0.1:9";
    auto [result, error] = nimbrel::test::split(check_for_updates(*app));
    EXPECT_FALSE(result);
    EXPECT_THAT(error, HasSubstr("error sending request"));
    auto s = now();
    EXPECT_TRUE(s.downloaded);
    EXPECT_TRUE(s.available);
    EXPECT_EQ(s.error, error);
    EXPECT_TRUE(pending->installer.snapshot());
    // Another version offered clears it.
    config->service_base = service.base();
    offer("1.6.0", "newer installer");
    ASSERT_TRUE(check_for_updates(*app).has_value());
    EXPECT_FALSE(now().downloaded);
    EXPECT_FALSE(pending->installer.snapshot());
}

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsSkipsWithoutARequest) {
    offer("1.5.0", "x");
    service.program("GET", kCheckPath,
                    {{{"status", 204}, {"delay_ms", 800}}});
    std::thread first([&] { (void)check_for_updates(*app); });
    while (!now().checking) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto [result, error] = nimbrel::test::split(check_for_updates(*app));
    first.join();
    ASSERT_TRUE(result) << error;
    EXPECT_FALSE(result->available);
    EXPECT_EQ(service.requests(kCheckPath).size(), 1u);
    EXPECT_TRUE(has_line(log_lines(),
                         "[Update] Skipping check \xE2\x80\x94 already in progress (checking=true, downloading=false)"));
}

using UpdateDownload = UpdateFixture;

TEST_F(UpdateDownload, ReportsEveryChunkAndKeepsTheVerifiedBytes) {
    for (bool content_length : {true, false}) {
        std::string installer(300000, '\0');
        for (std::size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 7 + content_length);
        offer(content_length ? "1.5.0" : "1.6.0", installer, content_length);
        ASSERT_TRUE(check_for_updates(*app).has_value());
        take_events();
        auto [ready, error] = nimbrel::test::split(download_pending_update(*app));
        ASSERT_TRUE(ready) << error;
        auto got = take_events();
        // The start, at least one chunk and the end.
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got.front()["downloading"], true);
        // The final publication; progress tasks may still land after it (their order is free).
        const auto size = installer.size();
        EXPECT_NE(std::find_if(got.begin(), got.end(),
                               [&](auto& e) {
                                   return e["downloaded"] == true && e["downloading"] == false &&
                                          e["progress"] == 100.0 && e["total_bytes"] == size &&
                                          e["downloaded_bytes"] == size;
                               }),
                  got.end());
        // Each progress event (and the final one) carries the count and the derived percentage;
        // without a Content-Length the total stays null and the percentage 0 until the end.
        std::size_t unknown_total = 0;
        for (std::size_t i = 1; i < got.size(); ++i) {
            const auto& e = got[i];
            const std::uint64_t count = e["downloaded_bytes"];
            EXPECT_GT(count, 0u);
            if (e["total_bytes"].is_null()) {
                ++unknown_total;
                EXPECT_EQ(e["progress"], 0.0);
            } else {
                EXPECT_EQ(e["total_bytes"], installer.size());
                EXPECT_DOUBLE_EQ(e["progress"].get<double>(),
                                 static_cast<double>(count) / static_cast<double>(installer.size()) * 100.0);
            }
        }
        EXPECT_EQ(unknown_total > 0, !content_length);
        auto bytes = pending->installer.snapshot();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer);
        auto lines = log_lines();
        EXPECT_TRUE(has_line(lines, "[Update] Download finished callback"));
        EXPECT_TRUE(has_line(lines, "[Update] Download completed successfully (300000 bytes, 0.3 MB)"));
    }
    // Twice: answered at once.
    EXPECT_TRUE(download_pending_update(*app).has_value());
    EXPECT_TRUE(has_line(log_lines(), "[Update] Update already downloaded, skipping"));
}

TEST_F(UpdateDownload, TheDownloadSendsTheCheckHeadersButNoCookie) {
    session = "sess-1";
    auto path = offer("1.5.0", "bytes");
    ASSERT_TRUE(check_for_updates(*app).has_value());
    ASSERT_TRUE(download_pending_update(*app).has_value());
    auto r = service.requests(path).at(0);
    EXPECT_THAT(testing::ServiceDouble::header_names(r),
                ElementsAre("Host", "VR-Client-Id", "VR-Version", "VR-Channel", "VR-App-Id", "VR-Build-Time",
                            "VR-Request-Id", "VR-Timestamp", "User-Agent", "Accept"));
    EXPECT_EQ(testing::ServiceDouble::header(r, "Accept"), "application/octet-stream");
}

TEST_F(UpdateDownload, BytesThatDoNotVerifyAreNeverKept) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> spoil;
        const char* error;
    } cases[] = {
        {"flipped byte", [&](const std::string& p) { service.serve_artifact(p, "installeR bytes"); },
         "signature verification failed: the signature does not match the downloaded file"},
        {"truncated", [&](const std::string& p) { service.serve_artifact(p, "installer bytes", true, 5); },
         "error downloading the installer"},
        {"missing", [&](const std::string& p) { service.serve_artifact(p + ".gone", "x"); },
         "the installer download answered 404 Not Found"},
        {"wrong key", [&](const std::string&) { config->updater.pubkey = TestKey(dir / "other").setting(); },
         "signature verification failed: the signature was made with another key than the trusted one"},
    };
    int n = 0;
    for (const auto& c : cases) {
        config->updater.pubkey = key.setting();
        const std::string version = "1.5." + std::to_string(++n);
        auto path = offer(version, "installer bytes");
        ASSERT_TRUE(check_for_updates(*app).has_value());
        if (std::string(c.name) == "missing") service.reset();
        c.spoil(path);
        auto [ready, error] = nimbrel::test::split(download_pending_update(*app));
        EXPECT_FALSE(ready) << c.name;
        EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
        auto s = now();
        EXPECT_FALSE(s.downloaded) << c.name;
        EXPECT_FALSE(s.downloading) << c.name;
        EXPECT_EQ(s.error, error) << c.name;
        EXPECT_FALSE(pending->installer.snapshot()) << c.name;
        EXPECT_EQ(nimbrel::test::error_of(install_downloaded_update(*app)), "No update downloaded") << c.name;
        EXPECT_TRUE(fake.processes->calls().empty()) << c.name;
    }
}

TEST_F(UpdateDownload, OnlyHttpsInstallerAddressesOutsideTestBuilds) {
    offer("1.5.0", "bytes");
    ASSERT_TRUE(check_for_updates(*app).has_value());
    config->updater.allow_loopback_http = false;
    auto [ready, error] = nimbrel::test::split(download_pending_update(*app));
    EXPECT_FALSE(ready);
    EXPECT_EQ(error, "the installer address is not an https:// address");
}

// The settings window names the step that failed: the refused download of an offered release is
// no failed check, and a check failing later, with the release still offered, is no download.
TEST_F(UpdateDownload, AFailureNamesItsStepUntilTheNextSuccess) {
    offer("1.5.0", "bytes");
    ASSERT_TRUE(check_for_updates(*app).has_value());
    EXPECT_EQ(to_json(now())["error_step"], nullptr);
    config->updater.allow_loopback_http = false;
    ASSERT_FALSE(download_pending_update(*app).has_value());
    auto refused = now();
    EXPECT_TRUE(refused.available);
    EXPECT_EQ(refused.error, "the installer address is not an https:// address");
    EXPECT_EQ(to_json(refused)["error_step"], "download");

    config->service_base = "http://127.0.0.1:9";
    ASSERT_FALSE(check_for_updates(*app).has_value());
    auto unreachable = now();
    EXPECT_TRUE(unreachable.available) << "the offer stands";
    EXPECT_EQ(to_json(unreachable)["error_step"], "check");

    config->service_base = service.base();
    ASSERT_TRUE(check_for_updates(*app).has_value());
    EXPECT_EQ(now().error, std::nullopt);
    EXPECT_EQ(to_json(now())["error_step"], nullptr);
    // The record's keys: the step comes last, after the keys pages knew before.
    const auto record = to_json(now());
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("checking", "available", "downloading", "downloaded", "version", "progress", "error",
                                  "last_check_at", "release_notes", "downloaded_bytes", "total_bytes", "error_step"));
}

TEST_F(UpdateDownload, RefusedWithoutAnOfferOrAPendingObject) {
    EXPECT_EQ(nimbrel::test::error_of(download_pending_update(*app)).value_or(""), "No update available");
    status->status.lock()->available = true;
    EXPECT_EQ(nimbrel::test::error_of(download_pending_update(*app)).value_or(""), "No pending update to download");
}

// The page shows "Cannot downgrade" for an older offer; the download and the install, asked
// directly, refuse it too and leave the status as the check set it.
TEST_F(UpdateDownload, AnOlderReleaseIsNeitherDownloadedNorInstalled) {
    config->current_version = "0.19.74";
    const auto path = offer("0.0.1", "#!/bin/sh\necho old\n");
    ASSERT_TRUE(check_for_updates(*app).has_value());
    const std::string refusal = "Cannot downgrade: v0.0.1 is older than the running v0.19.74";
    EXPECT_EQ(nimbrel::test::split(download_pending_update(*app)), std::make_pair(false, refusal));
    EXPECT_EQ(service.requests(path).size(), 0u);
    EXPECT_TRUE(now().available);
    EXPECT_FALSE(now().downloading);
    EXPECT_FALSE(now().downloaded);
    EXPECT_EQ(now().error, std::nullopt);
    EXPECT_TRUE(has_line(log_lines(), "[Update] Refusing v0.0.1: older than the running v0.19.74"));

    // Installer bytes of that release in the slot (however they got there) are not run either.
    *pending->installer.lock() = std::vector<std::uint8_t>{'#', '!'};
    status->status.lock()->downloaded = true;
    EXPECT_EQ(nimbrel::test::error_of(install_downloaded_update(*app)), refusal);
    EXPECT_TRUE(fake.processes->calls().empty());
    EXPECT_EQ(fake.main_loop->pending(), 0u);

    // Equal and newer versions go on as before.
    config->current_version = "0.0.1";
    status->status.lock()->downloaded = false;
    EXPECT_EQ(nimbrel::test::split(download_pending_update(*app)), std::make_pair(true, std::string()));
    EXPECT_EQ(service.requests(path).size(), 1u);
}

using UpdateInstall = UpdateFixture;

TEST_F(UpdateInstall, WritesAPrivateInstallerReleasesTheInstanceStartsItAndExitsWithZero) {
    const std::string installer = "#!/bin/sh\necho hi\n";
    offer("1.5.0", installer);
    ASSERT_TRUE(check_for_updates(*app).has_value());
    ASSERT_TRUE(download_pending_update(*app).has_value());
    std::size_t calls_at_release = 99;
    config->release_instance = [&] {
        ++released;
        calls_at_release = fake.processes->calls().size();
    };
    std::optional<std::string> error = "not run";
    std::vector<std::optional<int>> exits;
    int code = app->run([&](framework::App& a) { error = nimbrel::test::error_of(install_downloaded_update(a)); },
                        [&](framework::App&, framework::RunEvent& e) {
                            if (e.kind == framework::RunEventKind::ExitRequested) exits.push_back(e.exit_code);
                        });
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(code, 0);
    EXPECT_THAT(exits, ElementsAre(0));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(calls_at_release, 0u);
    auto calls = fake.processes->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].new_session);
    EXPECT_THAT(calls[0].args, ElementsAre("--wait-pid", "4242"));
    std::filesystem::path path = calls[0].program;
    EXPECT_EQ(path.parent_path().parent_path(), dir / "data");
    EXPECT_EQ(test::read_file(path), installer);
    struct stat file {}, folder {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(has_line(log_lines(), "[Update] Install successful, restarting app..."));
}

TEST_F(UpdateInstall, AnInstallerThatCannotStartIsReportedAndTheProgramStays) {
    offer("1.5.0", "x");
    ASSERT_TRUE(check_for_updates(*app).has_value());
    ASSERT_TRUE(download_pending_update(*app).has_value());
    fake.processes->set_spawn_ok(false);
    EXPECT_EQ(nimbrel::test::error_of(install_downloaded_update(*app)), "the installer could not be started");
    EXPECT_TRUE(has_line(log_lines(), "[Update] Install failed: the installer could not be started"));
    EXPECT_TRUE(now().downloaded);
    EXPECT_EQ(fake.main_loop->pending(), 0u);  // no exit requested
    // The installer that never ran leaves no folder behind in the data folder.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "data")) {
        if (entry.path().filename().string().starts_with("update-")) left.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(left, ::testing::IsEmpty());
}

TEST(InstallerFolders, OnlyOldFoldersOfTheInstallersShapeAreSwept) {
    test::TempDir temp;
    const auto parent = temp.path();
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(30);
    struct Entry {
        const char* name;
        enum { Folder, File, LinkToFolder } kind;
        bool old;
        bool swept;
    };
    const Entry entries[] = {
        {"update-a1B2c3", Entry::Folder, true, true},     // an installer folder of a past update
        {"update-Zz9999", Entry::Folder, false, false},   // a fresh one: its installer may still run
        {"update-abcdef", Entry::File, true, false},      // not a folder
        {"update-link01", Entry::LinkToFolder, true, false},
        {"update-notes", Entry::Folder, true, false},     // five characters after the prefix
        {"update-abc-ef", Entry::Folder, true, false},    // not letters or digits
        {"updates-abcde", Entry::Folder, true, false},
        {"recordings", Entry::Folder, true, false},
    };
    const auto outside = parent / "outside";
    std::filesystem::create_directories(outside);
    test::write_file(outside / "keep", "k");
    for (const auto& e : entries) {
        const auto path = parent / e.name;
        switch (e.kind) {
            case Entry::Folder:
                std::filesystem::create_directories(path);
                test::write_file(path / "installer", "x");
                break;
            case Entry::File: test::write_file(path, "x"); break;
            case Entry::LinkToFolder: std::filesystem::create_directory_symlink(outside, path); break;
        }
        if (e.old && e.kind != Entry::LinkToFolder) std::filesystem::last_write_time(path, old_time);
    }
    EXPECT_EQ(remove_stale_installer_folders(parent, std::chrono::hours(24)), 1u);
    for (const auto& e : entries) {
        EXPECT_EQ(std::filesystem::symlink_status(parent / e.name).type() == std::filesystem::file_type::not_found,
                  e.swept)
            << e.name;
    }
    EXPECT_EQ(test::read_file(outside / "keep"), "k");
    EXPECT_EQ(remove_stale_installer_folders(parent / "missing", std::chrono::hours(24)), 0u);
}

TEST_F(UpdateInstall, TheTrayKeepsItsRestartItemUntilTheInstallerHasStarted) {
    i18n::process_i18n()->apply_locale("en-US");
    app::tray::setup_tray(*app);
    auto icon = fake.trays->fake(app::tray::kTrayId);
    offer("1.5.0", "x");
    ASSERT_TRUE(check_for_updates(*app).has_value());
    ASSERT_TRUE(download_pending_update(*app).has_value());
    ASSERT_EQ(icon->menu()[0].id, "update_restart");
    fake.processes->set_spawn_ok(false);
    EXPECT_TRUE(nimbrel::test::error_of(install_downloaded_update(*app)));
    EXPECT_EQ(icon->menu()[0].id, "update_restart");
    fake.processes->set_spawn_ok(true);
    EXPECT_EQ(nimbrel::test::error_of(install_downloaded_update(*app)), std::nullopt);
    EXPECT_NE(icon->menu()[0].id, "update_restart");
}

TEST_F(UpdateInstall, NeedsAFinishedDownload) {
    EXPECT_EQ(nimbrel::test::error_of(install_downloaded_update(*app)), "No update downloaded");
    EXPECT_TRUE(has_line(log_lines(),
                         "[Update] install_update called but no update downloaded (available=false, downloading=false)"));
    status->status.lock()->downloaded = true;
    EXPECT_EQ(nimbrel::test::error_of(install_downloaded_update(*app)), "No pending update");
    *pending->update.lock() = Release{};
    EXPECT_EQ(nimbrel::test::error_of(install_downloaded_update(*app)), "No downloaded bytes");
}

using SilentPass = UpdateFixture;

TEST_F(SilentPass, DownloadsEqualOrHigherAndRefusesALowerVersion) {
    struct Case {
        const char* running;
        const char* offered;
        bool downloads;
    } cases[] = {
        {"1.4.9", "1.4.10", true},
        {"2.0.0", "2.0.0-rc1", true},
        {"1.4.0", "1.3.9", false},
    };
    for (const auto& c : cases) {
        config->current_version = c.running;
        auto path = offer(c.offered, std::string("installer ") + c.offered);
        check_and_download_update(*app);
        auto lines = log_lines();
        EXPECT_EQ(service.requests(path).size(), c.downloads ? 1u : 0u) << c.offered;
        EXPECT_EQ(now().downloaded, c.downloads) << c.offered;
        EXPECT_EQ(now().version, c.offered);
        if (c.downloads) {
            EXPECT_TRUE(has_line(lines, "[Update] Silent download complete \xE2\x80\x94 ready to install via tray menu"));
        } else {
            EXPECT_TRUE(has_line(lines, std::string("[Update] Server reports v") + c.offered + " but current is v" +
                                            c.running + " \xE2\x80\x94 refusing silent downgrade"));
        }
    }
    answer_check(204);
    check_and_download_update(*app);
    EXPECT_TRUE(has_line(log_lines(), "[Update] No update available"));
    config->service_base = "http://127.0.0.1:9";
    check_and_download_update(*app);
    EXPECT_TRUE(has_line(log_lines(), "[Update] Silent check failed: "));
}

TEST(UpdateSchedule, FirstPassAfterTenSecondsThenEveryPeriodFromTheTimersCreation) {
    platform::fake::FakeClock clock;
    const auto start = clock.steady_now();
    std::vector<std::pair<long, bool>> passes;  // seconds since start, initial
    std::vector<long> durations{100, 30, 4000, 10, 10, 10};
    clock.sleep_for(std::chrono::milliseconds(0));
    run_schedule_loop(
        clock,
        [&](bool initial) {
            passes.emplace_back(std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - start).count(),
                                initial);
            clock.advance(std::chrono::seconds(durations[passes.size() - 1]));
        },
        [&] { return passes.size() < 6; });
    // Ticks fall at 110 + n*1800; the long pass from 3710 to 7710 missed the tick at 5510, which
    // comes at once, and the one at 7310 too.
    EXPECT_THAT(passes, ElementsAre(std::pair<long, bool>{10, true}, std::pair<long, bool>{1910, false},
                                    std::pair<long, bool>{3710, false}, std::pair<long, bool>{7710, false},
                                    std::pair<long, bool>{7720, false}, std::pair<long, bool>{9110, false}));
}

}  // namespace
}  // namespace nimbrel::update
