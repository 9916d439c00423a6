#include <gtest/gtest.h>
// Xlib after GoogleTest, which has a type named like Xlib's None macro.
#include <X11/Xatom.h>

#include <random>
#include <set>
#include <sstream>

#include "base/png_codec.hpp"
#include "clipboard/paste.hpp"
#include "platform/linux/x11_clipboard_owner.hpp"
#include "platform/linux/x11_clipboard_reader.hpp"
#include "platform/linux/x11_clipboard_writer.hpp"
#include "platform/linux/x11_connection.hpp"
#include "x11/clipboard_x11_support.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

using testing::bytes_of;
using testing::wait_until;
using testing::XclipOwner;
using testing::xclip_output;

std::vector<std::uint8_t> noise(std::size_t n, std::uint64_t seed = 7) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A PNG of random pixels: it does not compress, so its size is about width x height x 4.
std::vector<std::uint8_t> noise_png(std::uint32_t w, std::uint32_t h) {
    return *base::encode_rgba_png(w, h, noise(static_cast<std::size_t>(w) * h * 4));
}

OfferedTarget offer(const std::string& name, const std::vector<std::uint8_t>& data) {
    return OfferedTarget{name, name, std::make_shared<const std::vector<std::uint8_t>>(data)};
}

class SteadyClock final : public Clock {
public:
    std::int64_t now_micros() const override { return 0; }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};

class X11Clipboard : public ::testing::Test {
protected:
    // Reads the change that the action causes, as the monitor would.
    template <class Action>
    void change(Action action) {
        auto before = reader.sequence_number();
        action();
        ASSERT_TRUE(wait_until([&] { return reader.sequence_number() != before; })) << "no owner change seen";
        auto opened = reader.open();
        ASSERT_TRUE(opened) << opened.error();
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& f : reader.formats(1ull << 30)) out.push_back(f.name);
        return out;
    }
    X11ClipboardReader reader;
};

TEST_F(X11Clipboard, TextFromXclipIsOneUtf8Format) {
    const std::string text = "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93";
    std::unique_ptr<XclipOwner> owner;
    change([&] { owner = std::make_unique<XclipOwner>("UTF8_STRING", bytes_of(text)); });
    auto formats = reader.formats(1 << 20);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].name, "UTF8_STRING");
    EXPECT_EQ(formats[0].data, bytes_of(text));
    EXPECT_EQ(formats[0].size, text.size());
    auto read = reader.read_text();
    EXPECT_EQ(read.status, ClipboardReadStatus::Ok);
    EXPECT_EQ(read.text, text);
    EXPECT_FALSE(reader.conceal_marker_present());
    EXPECT_TRUE(reader.file_list().empty());
    EXPECT_EQ(reader.read_image().status, ClipboardReadStatus::NotPresent);
}

TEST_F(X11Clipboard, HtmlIsTheWholeTextWithoutFragmentHeader) {
    const std::string html = "<meta charset='utf-8'><b>bold</b> text";
    std::unique_ptr<XclipOwner> owner;
    change([&] { owner = std::make_unique<XclipOwner>("text/html", bytes_of(html)); });
    auto got = reader.html();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->fragment_header);
    EXPECT_EQ(got->bytes, bytes_of(html));
    EXPECT_EQ(reader.read_text().status, ClipboardReadStatus::NotPresent);
}

TEST_F(X11Clipboard, LargePngArrivesWholeThroughIncr) {
    auto png = noise_png(1450, 1450);  // about 8.4 MB
    ASSERT_GT(png.size(), 8'000'000u);
    std::unique_ptr<XclipOwner> owner;
    change([&] { owner = std::make_unique<XclipOwner>("image/png", png); });
    auto formats = reader.formats(1ull << 30);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].name, "image/png");
    EXPECT_TRUE(formats[0].data == png);
    auto image = reader.read_image();
    ASSERT_EQ(image.status, ClipboardReadStatus::Ok) << image.error;
    EXPECT_EQ(image.width, 1450u);
    EXPECT_EQ(image.height, 1450u);
}

TEST_F(X11Clipboard, UriListIsAFileListOnlyForLocalFiles) {
    std::unique_ptr<XclipOwner> owner;
    std::string list = "file:///etc/hosts\r\nfile://" + local_host_name() + "/tmp/my%20file\r\n";
    change([&] { owner = std::make_unique<XclipOwner>("text/uri-list", bytes_of(list)); });
    EXPECT_EQ(reader.file_list(), (std::vector<std::string>{"/etc/hosts", "/tmp/my file"}));
    EXPECT_EQ(names(), std::vector<std::string>{"text/uri-list"});

    change([&] { owner = std::make_unique<XclipOwner>("text/uri-list", bytes_of("https://example.com/a\r\n")); });
    EXPECT_TRUE(reader.file_list().empty());
}

TEST_F(X11Clipboard, ProtocolTargetsAndOnDemandImagesAreNotFormats) {
    X11ClipboardOwner owner;
    auto png = noise_png(4, 4);
    change([&] {
        auto published = owner.publish({offer("UTF8_STRING", bytes_of("caption")), offer("image/png", png),
                                        offer("image/bmp", {'B', 'M'}), offer("SAVE_TARGETS", {1}),
                                        offer("application/x-custom", {0, 1, 2})});
        ASSERT_TRUE(published) << published.error();
    });
    EXPECT_EQ(names(), (std::vector<std::string>{"UTF8_STRING", "image/png", "application/x-custom"}));
}

TEST_F(X11Clipboard, PasswordManagerHintSecretConcealsTheContent) {
    X11ClipboardOwner owner;
    change([&] {
        ASSERT_TRUE(owner.publish({offer("UTF8_STRING", bytes_of("hunter2")),
                                   offer("x-kde-passwordManagerHint", bytes_of("secret"))}));
    });
    EXPECT_TRUE(reader.conceal_marker_present());

    change([&] {
        ASSERT_TRUE(owner.publish({offer("UTF8_STRING", bytes_of("not a password")),
                                   offer("x-kde-passwordManagerHint", bytes_of("public"))}));
    });
    EXPECT_FALSE(reader.conceal_marker_present());
    EXPECT_EQ(names(), (std::vector<std::string>{"UTF8_STRING", "x-kde-passwordManagerHint"}));
}

TEST_F(X11Clipboard, SecretCopyThatReplacesTheCheckedOneIsNotRead) {
    X11ClipboardOwner first, second;
    change([&] { ASSERT_TRUE(first.publish({offer("UTF8_STRING", bytes_of("plain"))})); });
    // The monitor checked this change for a marker; a password manager's copy takes over before
    // the content is read.
    reader.sequence_number();
    ASSERT_FALSE(reader.conceal_marker_present());
    ASSERT_TRUE(second.publish({offer("UTF8_STRING", bytes_of("hunter2")),
                                offer("x-kde-passwordManagerHint", bytes_of("secret"))}));
    ASSERT_TRUE(wait_until([&] { return !first.owns(); }));
    ASSERT_TRUE(reader.open());
    EXPECT_TRUE(reader.formats(1 << 20).empty());
    EXPECT_EQ(reader.read_text().status, ClipboardReadStatus::NotPresent);
    EXPECT_TRUE(reader.conceal_marker_present());

    // A snapshot for putting the user's clipboard back keeps everything.
    auto writer = std::make_shared<X11ClipboardWriter>();
    Platform p;
    p.clock = std::make_shared<SteadyClock>();
    p.clipboard_writer = writer;
    auto saved = clipboard::save_clipboard(p);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->size(), 2u);
}

TEST_F(X11Clipboard, OwnerThatNeverAnswersFailsTheOpenWithinTheBudget) {
    X11ClipboardReader quick(std::chrono::milliseconds(300));
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    ::Window silent = XCreateSimpleWindow(conn->display(), conn->root(), 0, 0, 1, 1, 0, 0, 0);
    auto before = quick.sequence_number();
    XSetSelectionOwner(conn->display(), conn->atom("CLIPBOARD"), silent, CurrentTime);
    XSync(conn->display(), False);
    ASSERT_TRUE(wait_until([&] { return quick.sequence_number() != before; }));
    auto start = std::chrono::steady_clock::now();
    auto opened = quick.open();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("did not answer"), std::string::npos) << opened.error();
    XDestroyWindow(conn->display(), silent);
}


Platform writer_platform(const std::shared_ptr<X11ClipboardWriter>& writer) {
    Platform p;
    p.clock = std::make_shared<SteadyClock>();
    p.clipboard_writer = writer;
    return p;
}

TEST(X11ClipboardWriter, EveryWrittenTargetReadsBackByteForByte) {
    auto writer = std::make_shared<X11ClipboardWriter>();
    auto p = writer_platform(writer);
    auto big = noise(9'000'000, 3);  // above one request: served in INCR chunks
    clipboard::ClipboardSnapshot formats = {{"UTF8_STRING", bytes_of("plain \xC3\xA9")},
                                            {"text/html", bytes_of("<i>x</i>")},
                                            {"application/octet-stream", big},
                                            {"TARGETS", {1, 2, 3}}};  // never written as data
    ASSERT_TRUE(clipboard::write_representations(p, formats));
    EXPECT_TRUE(writer->owner().owns());
    EXPECT_EQ(xclip_output("UTF8_STRING"), std::optional(bytes_of("plain \xC3\xA9")));
    EXPECT_EQ(xclip_output("text/html"), std::optional(bytes_of("<i>x</i>")));
    auto got = xclip_output("application/octet-stream");
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == big) << got->size();
    auto targets = xclip_output("TARGETS");
    ASSERT_TRUE(targets);
    std::string list(targets->begin(), targets->end());
    EXPECT_NE(list.find("TIMESTAMP"), std::string::npos);
    EXPECT_NE(list.find("application/octet-stream"), std::string::npos);
    EXPECT_FALSE(xclip_output("image/png"));

    // Another owner takes over: ours lets go.
    XclipOwner other("UTF8_STRING", bytes_of("theirs"));
    EXPECT_TRUE(wait_until([&] { return !writer->owner().owns(); }));
}

TEST(X11ClipboardWriter, TextIsOfferedInEveryTextTarget) {
    auto writer = std::make_shared<X11ClipboardWriter>();
    auto p = writer_platform(writer);
    clipboard::ClipboardState state;
    ASSERT_TRUE(clipboard::write_text_to_clipboard(p, state, "caf\xC3\xA9"));
    EXPECT_EQ(xclip_output("UTF8_STRING"), std::optional(bytes_of("caf\xC3\xA9")));
    EXPECT_EQ(xclip_output("text/plain;charset=utf-8"), std::optional(bytes_of("caf\xC3\xA9")));
    EXPECT_EQ(xclip_output("STRING"), std::optional(bytes_of("caf\xE9")));
}

TEST(X11ClipboardWriter, SnapshotCopiesAnotherOwnersContentAndPutsBackOnlyIt) {
    auto writer = std::make_shared<X11ClipboardWriter>();
    auto p = writer_platform(writer);
    for (const char* target : {"text/html", "UTF8_STRING"}) {
        SCOPED_TRACE(target);
        XclipOwner other(target, bytes_of("<p>snap</p>"));
        auto result = clipboard::save_clipboard(p);
        ASSERT_TRUE(result) << result.error();
        const auto& snapshot = *result;
        ASSERT_EQ(snapshot.size(), 1u);
        EXPECT_EQ(snapshot[0].name, target);
        EXPECT_EQ(snapshot[0].data, bytes_of("<p>snap</p>"));
        // And back: restored by our own owner, still the same bytes, and no format the user's
        // clipboard did not have (a text restored from history gets its other text forms; a
        // snapshot does not).
        clipboard::ClipboardState state;
        clipboard::restore_clipboard(p, state, *result);
        EXPECT_TRUE(writer->owner().owns());
        EXPECT_EQ(xclip_output(target), std::optional(bytes_of("<p>snap</p>")));
        auto targets = xclip_output("TARGETS");
        ASSERT_TRUE(targets);
        std::set<std::string> offered;
        std::istringstream lines(std::string(targets->begin(), targets->end()));
        for (std::string line; std::getline(lines, line);) offered.insert(line);
        EXPECT_TRUE(offered.count(target)) << target;
        for (const char* added : {"STRING", "text/plain", "TEXT", "UTF8_STRING"}) {
            if (std::string_view(added) != target) {
                EXPECT_FALSE(offered.count(added)) << added;
            }
        }
    }
}

TEST(X11ClipboardWriter, FileListIsServedAsUrisAndAsText) {
    auto writer = std::make_shared<X11ClipboardWriter>();
    auto p = writer_platform(writer);
    ASSERT_TRUE(clipboard::write_file_list_to_clipboard(p, "/tmp/a b\n/etc/hosts\n"));
    EXPECT_EQ(xclip_output("text/uri-list"), std::optional(bytes_of("file:///tmp/a%20b\r\nfile:///etc/hosts\r\n")));
    EXPECT_EQ(xclip_output("x-special/gnome-copied-files"),
              std::optional(bytes_of("copy\nfile:///tmp/a%20b\nfile:///etc/hosts")));
    EXPECT_EQ(xclip_output("UTF8_STRING"), std::optional(bytes_of("/tmp/a b\n/etc/hosts")));
}

TEST(X11ClipboardWriter, RestoredTextOffersEveryTextTargetWhateverItCameWith) {
    auto writer = std::make_shared<X11ClipboardWriter>();
    auto p = writer_platform(writer);
    const std::string text = "price 5 \xE2\x82\xAC";
    ASSERT_TRUE(clipboard::write_representations(p, {{"text/plain", bytes_of(text)}, {"text/html", bytes_of("<b>5</b>")}}));
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "text/plain"}) {
        EXPECT_EQ(xclip_output(target), std::optional(bytes_of(text))) << target;
    }
    EXPECT_EQ(xclip_output("STRING"), std::optional(bytes_of("price 5 ?")));
    EXPECT_EQ(xclip_output("text/html"), std::optional(bytes_of("<b>5</b>")));
}

TEST(X11ClipboardWriter, ThePrimarySelectionIsLentForAPasteAndGivenBack) {
    auto writer = std::make_shared<X11ClipboardWriter>();
    auto p = writer_platform(writer);
    EXPECT_FALSE(writer->lend_to_primary()) << "nothing of ours to lend yet";
    clipboard::ClipboardState state;
    ASSERT_TRUE(clipboard::write_text_to_clipboard(p, state, "the clip"));
    ASSERT_TRUE(writer->lend_to_primary());
    EXPECT_EQ(xclip_output("UTF8_STRING", "primary"), std::optional(bytes_of("the clip")));
    writer->end_primary_lend("selected before \xC3\xA9");
    EXPECT_EQ(xclip_output("UTF8_STRING", "primary"), std::optional(bytes_of("selected before \xC3\xA9")));
    EXPECT_EQ(xclip_output("STRING", "primary"), std::optional(bytes_of("selected before \xE9")));
    EXPECT_EQ(xclip_output("UTF8_STRING"), std::optional(bytes_of("the clip"))) << "the clipboard keeps the clip";

    // Nothing was selected before: the selection is given up.
    ASSERT_TRUE(writer->lend_to_primary());
    writer->end_primary_lend(std::nullopt);
    EXPECT_FALSE(xclip_output("UTF8_STRING", "primary"));
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
