// What the system tests that start the whole stack over a transport share:
// a fixture that starts the simulated controller and then the stack (its
// HCI initialisation chain included), a command round trip through the
// stack, and the controller's control socket.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bluetooth/stack/support/support.h"
#include "platform/testing/helper_process.h"

namespace transport_test {

class StackTest : public ::testing::Test {
protected:
    void TearDown() override;

    // `btcontroller --id <id> <args>`, once it is ready.
    void startController(const std::string& id, std::vector<std::string> args);
    // The stack's start with BT_HCI_TRANSPORT set to `transport`: the status
    // of ZB_StackWrapper_Init (the chain has run when it answers 0).
    ZB_STATUS startStack(const std::string& transport);
    // `btcontroller --control <id> WORDS…`; true when it answered "ok".
    bool control(std::vector<std::string> words);

    std::unique_ptr<tessel::testing::HelperProcess> controller_;
    std::string id_;
};

// Read Scan Enable through the stack: its status, the value in `value`;
// ZB_STATUS_NONE when no answer came within 5 s.
ZB_STATUS readScanEnable(uint8_t* value);

} // namespace transport_test
