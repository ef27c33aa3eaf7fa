// What the OBEX unit tests share: OBEX bytes written by hand and read back
// without the code under test, and a scripted link standing in for RFCOMM
// that keeps every write until the test completes it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/stack/profiles/obex/obex.h"

namespace obex_test {

using Bytes = std::vector<uint8_t>;

// ---- Wire bytes ----------------------------------------------------------------------------

Bytes textHeader(uint8_t id, const std::string& ascii); // with its NUL; "" gives count 0
Bytes bytesHeader(uint8_t id, const Bytes& value);
Bytes bytesHeader(uint8_t id, const std::string& value);
Bytes fourHeader(uint8_t id, uint32_t value);
Bytes byteHeader(uint8_t id, uint8_t value);
// code, length, the fixed fields, then the headers.
Bytes packet(uint8_t code, const Bytes& fixed, const std::vector<Bytes>& headers = {});
Bytes connectRequest(uint16_t maxPacket, const std::vector<Bytes>& headers = {}, uint8_t version = 0x10);

// One packet read back: code, length field, fixed fields of `fixedLength`
// bytes, headers as (id, value bytes) in order; ok false when malformed.
struct Decoded {
    bool ok = false;
    uint8_t code = 0;
    uint16_t length = 0;
    Bytes fixed;
    std::vector<std::pair<uint8_t, Bytes>> headers;
    const Bytes* find(uint8_t id) const;
};
Decoded decode(const Bytes& bytes, size_t fixedLength = 0);
// ASCII text of a text header's value (big-endian 16-bit, NUL dropped).
std::string asciiOf(const Bytes& value);

// All bytes of a chain, its read window left as it was made.
Bytes flatten(ZB_MBUF* mbuf);

// ---- The scripted link ------------------------------------------------------------------------

struct Write {
    uint16_t handle;
    Bytes bytes;
    ZB_MBUF* mbuf; // null for a bare answer
    ZB_RFCOMM_WRITE_COMPLETE_CB done;
};

struct Link {
    std::vector<Write> writes;    // in order, not yet completed
    std::vector<Bytes> written;   // every packet, in order
    std::vector<std::pair<uint16_t, bool>> accepts;
    std::vector<uint16_t> disconnects;
    std::vector<uint8_t> serverChannels;
    ZB_RFCOMM_CONNECT_CFM_CB connectConfirm = nullptr;
    const ZB_RFCOMM_INDICATIONS* indications = nullptr;
    uint8_t connectChannel = 0;
    uint16_t nextHandle = 0x0102;
    ZB_STATUS writeResult = ZB_OK;
    ZB_STATUS disconnectResult = ZB_OK;
    // As RFCOMM: one write at a time per link, bare answers completed only
    // by completeBareWrites.
    bool rfcommWrites = false;
    struct Bare {
        uint16_t handle;
        const uint8_t* data;
        ZB_RFCOMM_WRITE_BUFFER_CB done;
    };
    std::vector<Bare> bareWrites;
};

Link& link();
// Installs the scripted link (and a test clock for the dispatcher) or puts RFCOMM back.
void install();
void uninstall();
// Completes the writes in order with `status` (packets through their owners' completion).
void completeWrites(ZB_STATUS status = ZB_OK);
void completeBareWrites();
// The next written packet (taken out of `written`), empty when none.
Bytes takeWritten();
// Moves the test clock on and runs the dispatcher.
void advance(uint64_t ms);

} // namespace obex_test
