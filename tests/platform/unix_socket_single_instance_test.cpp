// The single-instance lock and socket with real sockets: the lock decides who runs, a holder
// that does not answer makes a second launch give up instead of running beside it, idle
// connections do not keep a launch out, and a burst of launches reaches the main loop as one batch.
#include "platform/linux/unix_socket_single_instance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_main_loop.hpp"
#include "test_support.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using Limits = UnixSocketSingleInstance::Limits;

int unix_socket(const std::filesystem::path& path, bool listen_on_it) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int r = listen_on_it ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) | ::listen(fd, 4)
                         : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    EXPECT_EQ(r, 0) << std::strerror(errno);
    return fd;
}

struct SingleInstanceTest : ::testing::Test {
    testing::TempDir dir;
    std::filesystem::path folder = dir / "run";
    std::shared_ptr<fake::FakeClock> clock = std::make_shared<fake::FakeClock>();
    std::shared_ptr<fake::FakeMainLoop> loop = std::make_shared<fake::FakeMainLoop>(clock);
    std::vector<std::vector<SecondLaunch>> batches;

    std::unique_ptr<UnixSocketSingleInstance> instance(Limits limits = {}) {
        return std::make_unique<UnixSocketSingleInstance>(folder, loop, limits);
    }
    std::unique_ptr<UnixSocketSingleInstance> running_instance(Limits limits = {}) {
        auto first = instance(limits);
        EXPECT_EQ(first->claim_or_forward({{"nimbrel"}, "/", 0}), LaunchClaim::Claimed);
        first->listen([this](std::vector<SecondLaunch> b) { batches.push_back(std::move(b)); });
        return first;
    }
    static SecondLaunch launch(std::string arg) { return {{"nimbrel", std::move(arg)}, "/here", 7}; }
};

TEST_F(SingleInstanceTest, ASecondLaunchIsHandedToTheInstance) {
    auto first = running_instance();
    auto second = instance();
    EXPECT_EQ(second->claim_or_forward(launch("nimbrel://x")), LaunchClaim::HandedOver);
    EXPECT_TRUE(second->other_instance_running());
    loop->drain();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_THAT(batches[0][0].args, ::testing::ElementsAre("nimbrel", "nimbrel://x"));
    EXPECT_EQ(batches[0][0].cwd, "/here");
    EXPECT_EQ(batches[0][0].user_time, 7u);

    // Once the instance is given up, the next launch is the instance.
    first->release();
    EXPECT_EQ(instance()->claim_or_forward(launch("")), LaunchClaim::Claimed);
}

// The holder of the lock is alive but does not answer: stopped (its socket queues connections
// that nobody accepts) or not listening at all. The launch gives up by its time limit.
TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerIsNeverJoinedBySecondInstance) {
    std::filesystem::create_directories(folder);
    int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    Limits quick;
    quick.hand_over = 400ms;

    EXPECT_EQ(instance(quick)->claim_or_forward(launch("no socket")), LaunchClaim::NotHandedOver);

    int stopped = unix_socket(folder / "instance.sock", true);
    EXPECT_EQ(instance(quick)->claim_or_forward(launch("stopped")), LaunchClaim::NotHandedOver);
    ::close(stopped);
    ::close(lock);
}

// Idle connections each hold the instance only for its short per-connection limit, and never
// keep another launch waiting: the launch here must be served within 1 s beside 20 idle ones
// that are allowed 10 s each.
TEST_F(SingleInstanceTest, IdleConnectionsDoNotKeepALaunchOut) {
    Limits patient;
    patient.per_connection = 10s;
    auto first = running_instance(patient);
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(unix_socket(folder / "instance.sock", false));
    Limits quick;
    quick.hand_over = 1s;
    EXPECT_EQ(instance(quick)->claim_or_forward(launch("beside idle ones")), LaunchClaim::HandedOver);
    for (int fd : idle) ::close(fd);
}

TEST_F(SingleInstanceTest, AnIdleConnectionIsClosedAfterItsLimit) {
    Limits brief;
    brief.per_connection = 200ms;
    auto first = running_instance(brief);
    int idle = unix_socket(folder / "instance.sock", false);
    char byte = 0;
    // The instance closes it: the read ends (0 bytes) instead of blocking forever.
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);
    ::close(idle);
}

TEST_F(SingleInstanceTest, ABurstReachesTheMainLoopAsOneBatch) {
    auto first = running_instance();
    std::vector<std::future<LaunchClaim>> launches;
    for (int i = 0; i < 12; ++i) {
        launches.push_back(std::async(std::launch::async, [this, i] {
            return instance()->claim_or_forward(launch(std::to_string(i)));
        }));
    }
    for (auto& f : launches) EXPECT_EQ(f.get(), LaunchClaim::HandedOver);
    EXPECT_EQ(loop->pending(), 1u) << "each launch posted its own call";
    loop->drain();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 12u);
}

TEST_F(SingleInstanceTest, AMalformedMessageIsDroppedAndTheNextLaunchServed) {
    auto first = running_instance();
    int peer = unix_socket(folder / "instance.sock", false);
    ASSERT_EQ(::send(peer, "{not json", 9, MSG_NOSIGNAL), 9);
    ::shutdown(peer, SHUT_WR);
    char buf[4];
    EXPECT_EQ(::recv(peer, buf, sizeof buf, 0), 0) << "a malformed launch was acknowledged";
    ::close(peer);
    EXPECT_EQ(instance()->claim_or_forward(launch("after")), LaunchClaim::HandedOver);
    loop->drain();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0][0].args[1], "after");
}

}  // namespace
}  // namespace nimbrel::platform::linux_backend
