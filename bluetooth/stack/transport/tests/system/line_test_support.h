// What the transport system tests share: "HCI" callbacks that record what
// a line hands on, the stack lock as a scope, and a fixture that brings a
// transport up against the simulated controller program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bluetooth/stack/support/support.h"
#include "platform/testing/helper_process.h"

namespace transport_test {

using Bytes = std::vector<uint8_t>;

struct Packet {
    uint8_t type;
    Bytes bytes;
};

// Written by the receive thread under the stack lock, read by the test
// under it.
extern std::vector<Packet> gReceived;
extern std::vector<ZB_STATUS> gCompleted;
// What the transport copies out as the payload of the next send.
extern Bytes gPayload;

class Locked {
public:
    Locked();
    ~Locked();
};

// Runs what the dispatcher has due, as the stack thread would.
void runDispatcher();

class LineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A btcontroller with `args`, once it is ready.
    std::unique_ptr<tessel::testing::HelperProcess> controller(std::vector<std::string> args);

    // The stack's start: init, then poll the transport every 100 ms (at most
    // `attempts` times) while it answers 109, running the dispatcher.
    void startTransport(const std::string& value, int attempts);
};

} // namespace transport_test
