#include "bluetooth/stack/l2cap/tests/system/two_stack_fixture.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace l2cap_test {

using tessel::testing::HelperProcess;

std::unique_ptr<HelperProcess> TwoStackTest::startController(const std::string& id, const char* address,
                                                             const std::vector<std::string>& options) {
    std::vector<std::string> args{"--id", id, "--address", address, "--name", id};
    args.insert(args.end(), options.begin(), options.end());
    auto controller = std::make_unique<HelperProcess>("btcontroller", args);
    if (!controller->waitForLine("btcontroller ready")) return nullptr;
    return controller;
}

void TwoStackTest::startStacks(const char* localAddress, const char* peerAddress,
                               const std::vector<std::string>& peerOptions,
                               const std::function<void()>& beforeLocalStart) {
    localController_ = startController("a", localAddress, controllerOptions_);
    std::vector<std::string> peerController = controllerOptions_;
    peerController.insert(peerController.end(), peerControllerOptions_.begin(), peerControllerOptions_.end());
    peerController_ = startController("b", peerAddress, peerController);
    ASSERT_TRUE(localController_ && peerController_);
    peer_ = std::make_unique<PeerProcess>("b", peerOptions, peerProgram_);
    std::string address;
    ASSERT_TRUE(peer_->waitReady(&address)) << "the peer's stack did not come up; the peer " << peer_->fate();
    ASSERT_EQ(address, peerAddress);
    if (beforeLocalStart) ASSERT_NO_FATAL_FAILURE(beforeLocalStart());
    ASSERT_EQ(local_.start("a"), ZB_OK);
    ASSERT_EQ(replyStatus(peer_->command("connectable")), ZB_OK);
    ASSERT_EQ(peer_->events().take("connectable-done "), "connectable-done 0 1");
}

void TwoStackTest::connectOverLe(const char* localAddress, const char* peerAddress) {
    using namespace std::chrono_literals;
    ASSERT_EQ(replyStatus(peer_->command("le-advertise on")), 0);
    ASSERT_EQ(peer_->events().take("le-advertise-done "), "le-advertise-done 0");
    ASSERT_EQ(replyStatus(local_.command(std::string("le-connect ") + peerAddress)), 0);
    const std::vector<std::string> here =
        splitWords(local_.events().take(std::string("le-connected ") + peerAddress + " ", 10s));
    ASSERT_EQ(here.size(), 4u) << "no connection here";
    ASSERT_EQ(here[3], "0");
    ASSERT_FALSE(local_.events().take("le-ready " + here[2] + " 0", 10s).empty());
    const std::vector<std::string> there =
        splitWords(peer_->events().take(std::string("le-connected ") + localAddress + " ", 10s));
    ASSERT_EQ(there.size(), 4u) << "no connection at the peer";
    ASSERT_FALSE(peer_->events().take("le-ready " + there[2] + " 0", 10s).empty());
}

void TwoStackTest::connectAcl(const char* peerAddress) {
    using namespace std::chrono_literals;
    ASSERT_EQ(replyStatus(local_.command(std::string("acl-connect ") + peerAddress)), ZB_OK);
    ASSERT_FALSE(local_.events().take(std::string("acl-connected ") + peerAddress + " 0", 20s).empty());
    // The peer's host hears of the link on its own thread, possibly after
    // this side's completion.
    const auto peerLinks = [&] { return replyValues(peer_->command("links")).at(1); };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (peerLinks() == "0" && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_NE(peerLinks(), "0") << "the peer never counted the link";
}

void TwoStackTest::TearDown() {
    if (peer_) EXPECT_EQ(peer_->quit(), 0) << "the peer ends with its test";
}

} // namespace l2cap_test
