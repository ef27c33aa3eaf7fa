// The set-up the two-stack system tests share: controllers "a" (this
// process's stack) and "b" (the peer program's) on one air, the peer up and
// connectable, this stack started; the peer quits with the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/testing/helper_process.h"

namespace l2cap_test {

class TwoStackTest : public ::testing::Test {
protected:
    // `peerOptions` go to the peer program; `beforeLocalStart` runs once the
    // peer is up, just before this stack starts.
    void startStacks(const char* localAddress, const char* peerAddress, const std::vector<std::string>& peerOptions = {},
                     const std::function<void()>& beforeLocalStart = {});
    void TearDown() override;
    // The peer advertises and this stack connects to it over LE: both
    // sides' links up and ready.
    void connectOverLe(const char* localAddress, const char* peerAddress);
    // This stack pages the peer over BR/EDR: on return both ends count the
    // link, the peer's host having taken its own Connection Complete.
    void connectAcl(const char* peerAddress);

    // `options`: more btcontroller options (an older --core-version).
    static std::unique_ptr<tessel::testing::HelperProcess> startController(const std::string& id, const char* address,
                                                                           const std::vector<std::string>& options = {});

    std::unique_ptr<tessel::testing::HelperProcess> localController_;
    std::unique_ptr<tessel::testing::HelperProcess> peerController_;
    std::unique_ptr<PeerProcess> peer_;
    LocalStack local_;
    // Options of both controllers, for startStacks; set before it.
    std::vector<std::string> controllerOptions_;
    // More options of the peer's controller only (a vendor --chipset).
    std::vector<std::string> peerControllerOptions_;
    // The peer program (one that adds commands of the layers above).
    std::string peerProgram_ = "l2cap_test_peer";
};

} // namespace l2cap_test
