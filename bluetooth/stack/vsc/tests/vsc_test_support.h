// The vendor layer's fixture: a scripted HCI over a fake transport that
// records what goes on the wire, the layer started for one chipset, and
// helpers to answer commands and send vendor events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace vsc_test {

using Bytes = std::vector<uint8_t>;

class VscFixture : public hci_event_test::HciFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the layer for `chipset` with `callbacks` (may be null).
    void start(uint32_t chipset, const ZB_VSC_EVENT_CALLBACKS* callbacks = nullptr);

    // The vendor commands that went on the wire since the last call, each as
    // its opcode (low byte first), its parameter length and its parameters.
    std::vector<Bytes> takeSent();
    // A Command Complete for `opcode` with `status` and return parameters.
    void complete(uint16_t opcode, uint8_t status, const Bytes& returned = {});
    // A Command Status for `opcode`.
    void commandStatus(uint16_t opcode, uint8_t status);
    // A vendor-specific event (code 0xFF) with these parameters.
    void vendorEvent(const Bytes& params);
};

// Whether one line the log gained since the fixture's set-up holds both texts.
bool logLineHas(const std::string& text, const std::string& also);
// "VSC failed" logged with that status.
bool loggedFailure(const std::string& statusName);

// The whole command as the controller receives it.
Bytes wire(uint16_t opcode, const Bytes& params);

} // namespace vsc_test
