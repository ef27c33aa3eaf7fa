// The vendor layer's fixture: a scripted HCI over a fake transport that
// records what goes on the wire, the layer started for one chipset, and
// helpers to answer commands and send vendor events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/tests/event_test_support.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace vsc_test {

using Bytes = std::vector<uint8_t>;

// Bytes of several pieces, zero runs written as their count.
struct Piece {
    Bytes bytes;
    Piece(std::initializer_list<uint8_t> b) : bytes(b) {}
    static Piece zeros(size_t n) {
        Piece p{};
        p.bytes.assign(n, 0);
        return p;
    }
};
Bytes cat(std::initializer_list<Piece> pieces);

// One builder's row: what to call and the whole command it must send.
struct Row {
    const char* name;
    ZB_STATUS (*send)();
    Bytes expected;
};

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
    // Each row's call sends exactly its command; each is answered with
    // success (the first parameter byte echoed, as LE meta answers do), so
    // the next may go out.
    void checkRows(const Row* rows, size_t count);
};

// Whether one line the log gained since the fixture's set-up holds both texts.
bool logLineHas(const std::string& text, const std::string& also);
// "VSC failed" logged with that status.
bool loggedFailure(const std::string& statusName);

// The whole command as the controller receives it.
Bytes wire(uint16_t opcode, const Bytes& params);
inline Bytes command(uint16_t opcode, const Bytes& params) { return wire(opcode, params); }

} // namespace vsc_test
