// What the OBEX road tests (messages, phone books) share: kelpd up with a
// session of its own, connectable and discoverable, and the simulated car
// kit (kelp_map_car_kit: our stack's OBEX client on a controller of its
// own) that finds it by inquiry and a service's RFCOMM channel by SDP.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "platform/lockvault/lockvault.h"

namespace kelp::testing {

class CarKitRoadTest : public RemoteSystemTest {
protected:
    // kelpd up, connectable, and its device settings open (unlocked since
    // boot) before the car kit appears. The car kit starts the pairing,
    // which asks the user to confirm: the session's pairing agent answers.
    void startKelpd(const char* session, uint64_t callback, uint64_t context) {
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession(session, callback, context));
        ASSERT_TRUE(tessel::testing::waitFor([&] { return settingsGateOpened(1); }, std::chrono::seconds(20)))
            << kelpdLogTail();
        ASSERT_NO_FATAL_FAILURE(makeConnectableAndDiscoverable());
    }
    // The car kit at `address` on its own controller, its name and EIR
    // data set; kelpd's address as its inquiry finds it.
    void startCarKit(const std::string& address) {
        ASSERT_NO_FATAL_FAILURE(
            startRemoteDevice(address.c_str(), "TesselCarKit", "", {}, "kelp_map_car_kit", "carkit-setup"));
        ASSERT_EQ(remote_->events().take("carkit-name-set "), "carkit-name-set 0");
        ASSERT_EQ(remote_->events().take("carkit-eir-set "), "carkit-eir-set 0");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("inquiry 4")), ZB_OK);
        const std::vector<std::string> seen =
            l2cap_test::splitWords(remote_->events().take("inquiry-result ", std::chrono::seconds(20)));
        ASSERT_GE(seen.size(), 2u) << kelpdLogTail();
        kelpdAddress_ = seen[1];
        remote_->events().take("inquiry-done ", std::chrono::seconds(20));
    }
    // The RFCOMM channel kelpd's record of the service class names.
    void findChannel(const char* serviceClass) {
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("rfcomm-find " + kelpdAddress_ + " " + serviceClass)),
                  ZB_OK);
        const std::vector<std::string> found =
            l2cap_test::splitWords(remote_->events().take("rfcomm-found ", std::chrono::seconds(30)));
        ASSERT_GE(found.size(), 3u) << kelpdLogTail();
        ASSERT_EQ(found[1], "0") << "no record of " << serviceClass << "\n" << kelpdLogTail();
        channel_ = found[2];
    }
    // The car kit's next OBEX answer: obex-rsp HANDLE OP CODE PACKETS PARAMS BODY.
    std::vector<std::string> request(const std::string& command) {
        EXPECT_EQ(l2cap_test::replyStatus(remote_->command(command)), ZB_OK) << command;
        return l2cap_test::splitWords(remote_->events().take("obex-rsp " + link_ + " ", std::chrono::seconds(20)));
    }

    std::string kelpdAddress_;
    std::string channel_;
    std::string link_;
};

} // namespace kelp::testing
