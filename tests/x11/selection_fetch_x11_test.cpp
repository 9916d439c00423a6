// Reading the clipboard from owners that answer late, out of order or not at all, and from
// clients that send answers in the owner's name.
#include <gtest/gtest.h>

#include <future>

#include "platform/linux/x11_clipboard_reader.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_selection.hpp"
// Xlib after GoogleTest, which has a type named like Xlib's None macro.
#include "x11/clipboard_x11_support.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

using testing::bytes_of;
using testing::ScriptedOwner;
using testing::wait_until;

// fetch_selection on a thread of its own, as the monitor runs it.
class Fetch {
public:
    Fetch() : connection_(X11Connection::open()), fetcher_(std::make_unique<X11SelectionFetcher>(*connection_, true)) {}
    ~Fetch() {
        if (result_.valid()) result_.wait();
    }
    // Waits until the fetcher saw `count` owner changes in all.
    bool saw_changes(std::uint64_t count) {
        return wait_until([&] { return fetcher_->owner_changes() >= count; });
    }
    void start(std::chrono::milliseconds budget = std::chrono::milliseconds(3000)) {
        result_ = std::async(std::launch::async,
                             [this, budget] { return fetch_selection(*fetcher_, FetchOptions{budget, 1 << 20, true, true}); });
    }
    base::Result<SelectionSnapshot> result() { return result_.get(); }

private:
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<X11SelectionFetcher> fetcher_;
    std::future<base::Result<SelectionSnapshot>> result_;
};

std::string text_of(const SelectionSnapshot& snap, const std::string& name) {
    for (const auto& t : snap.targets) {
        if (t.name == name && t.status == SelectionFetcher::Outcome::Ok) return std::string(t.data.begin(), t.data.end());
    }
    return "<" + name + " not read>";
}

// The answer to a TARGETS request that was given up when a new owner took over arrives while the
// new owner's answer is still outstanding: it must not be taken for the new one (the newest copy
// would read as an empty clipboard and be lost).
TEST(SelectionFetch, LateAnswerOfTheOldOwnerIsNotTakenForTheNewOwners) {
    ScriptedOwner first, second;
    Fetch fetch;
    first.take();
    ASSERT_TRUE(fetch.saw_changes(1));
    fetch.start();
    auto old_request = first.next_request();
    ASSERT_TRUE(old_request);
    ASSERT_EQ(first.name(old_request->target), "TARGETS");

    second.take();
    auto new_request = second.next_request();
    ASSERT_TRUE(new_request);
    ASSERT_EQ(second.name(new_request->target), "TARGETS");
    // The old owner answers now, into the property it was given.
    first.answer_targets(*old_request, {"UTF8_STRING"});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    second.answer_targets(*new_request, {"UTF8_STRING"});
    auto text = second.next_request();
    ASSERT_TRUE(text) << "the new owner was never asked for its text";
    second.answer(*text, "UTF8_STRING", bytes_of("newest"));

    auto snap = fetch.result();
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(text_of(*snap, "UTF8_STRING"), "newest");
}

// Answers that name another property or another time than the open request are not its answer;
// neither is the owner's own answer held back behind them.
TEST(SelectionFetch, AnswersThatDoNotMatchTheOpenRequestAreIgnored) {
    ScriptedOwner owner, forger;
    Fetch fetch;
    owner.take();
    ASSERT_TRUE(fetch.saw_changes(1));
    fetch.start();
    auto targets = owner.next_request();
    ASSERT_TRUE(targets);
    owner.answer_targets(*targets, {"UTF8_STRING", "text/html"});
    auto text = owner.next_request();
    ASSERT_TRUE(text);
    ASSERT_EQ(owner.name(text->target), "UTF8_STRING");
    // Refusals and answers sent in the owner's name that do not fit the request.
    forger.notify(*text, forger.atom("SOME_OTHER_PROPERTY"));
    forger.notify(*text, text->property, text->time + 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    owner.answer(*text, "UTF8_STRING", bytes_of("the real text"));
    auto html = owner.next_request();
    ASSERT_TRUE(html) << "the fetch gave up on the forged answers";
    // Answered out of order: first a stale answer for the text request, then the HTML.
    owner.answer(*text, "UTF8_STRING", bytes_of("stale"));
    owner.answer(*html, "text/html", bytes_of("<b>html</b>"));

    auto snap = fetch.result();
    ASSERT_TRUE(snap) << snap.error();
    EXPECT_EQ(text_of(*snap, "UTF8_STRING"), "the real text");
    EXPECT_EQ(text_of(*snap, "text/html"), "<b>html</b>");
}

// The password-manager hint decides before anything else is read. When it is listed, only its
// value "secret" or another value counts: a refusal, a forged refusal or no answer at all leave
// the copy unrecorded.
TEST(SelectionFetch, ListedHintThatCannotBeReadConcealsTheCopy) {
    enum class Hint { Secret, Public, Refused, ForgedRefusalThenSecret, ForgedRefusalThenPublic, NoAnswer };
    struct Case {
        const char* name;
        Hint hint;
        bool concealed;
    };
    const Case cases[] = {
        {"secret", Hint::Secret, true},
        {"public", Hint::Public, false},
        {"refused", Hint::Refused, true},
        {"forged refusal before secret", Hint::ForgedRefusalThenSecret, true},
        {"forged refusal before public", Hint::ForgedRefusalThenPublic, true},
        {"no answer", Hint::NoAnswer, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedOwner owner, forger;
        Fetch fetch;
        owner.take();
        ASSERT_TRUE(fetch.saw_changes(1));
        fetch.start(std::chrono::milliseconds(c.hint == Hint::NoAnswer ? 500 : 3000));
        auto targets = owner.next_request();
        ASSERT_TRUE(targets);
        owner.answer_targets(*targets, {"UTF8_STRING", "x-kde-passwordManagerHint"});
        auto hint = owner.next_request();
        ASSERT_TRUE(hint);
        ASSERT_EQ(owner.name(hint->target), "x-kde-passwordManagerHint");
        switch (c.hint) {
            case Hint::Secret: owner.answer(*hint, "text/plain", bytes_of("secret")); break;
            case Hint::Public: owner.answer(*hint, "text/plain", bytes_of("public")); break;
            case Hint::Refused: owner.refuse(*hint); break;
            case Hint::ForgedRefusalThenSecret:
            case Hint::ForgedRefusalThenPublic:
                forger.notify(*hint, None);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                owner.answer(*hint, "text/plain",
                             bytes_of(c.hint == Hint::ForgedRefusalThenSecret ? "secret" : "public"));
                break;
            case Hint::NoAnswer: break;
        }
        // Whatever else the fetch asks for gets an answer.
        while (auto more = owner.next_request(std::chrono::milliseconds(c.hint == Hint::NoAnswer ? 700 : 300))) {
            owner.answer(*more, owner.name(more->target), bytes_of("hunter2"));
        }
        auto snap = fetch.result();
        ASSERT_TRUE(snap) << snap.error();
        EXPECT_EQ(snap->concealed, c.concealed);
        if (c.concealed) {
            EXPECT_TRUE(snap->targets.empty());
        } else {
            EXPECT_EQ(text_of(*snap, "UTF8_STRING"), "hunter2");
        }
    }
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
