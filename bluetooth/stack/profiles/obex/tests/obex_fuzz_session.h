// What the OBEX fuzz targets share: a client's link to a registered server
// on the scripted link, CONNECT done, and the input's records fed to it as
// RFCOMM data, the server's writes completed after each.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/profiles/obex/tests/obex_test_link.h"

namespace obex_fuzz {

constexpr uint16_t kLink = 0x0106;

// The link comes up and CONNECT (with `target`) is answered; the server's
// Connection Id, or 0 when it refused.
inline uint32_t connect(uint8_t channel, const uint8_t* target, uint16_t targetLength) {
    static const uint8_t kAddress[6] = {0x00, 0x1B, 0xDC, 0x00, 0x0F, 0x01};
    ZB_OBEXSRV_RfcommConnectInd(kAddress, channel, 4000, kLink);
    ZB_OBEXSRV_RfcommConnectCfm(kLink, 2000, ZB_OK);
    std::vector<obex_test::Bytes> headers;
    if (targetLength > 0) headers.push_back(obex_test::bytesHeader(0x46, obex_test::Bytes(target, target + targetLength)));
    const obex_test::Bytes request = obex_test::connectRequest(4000, headers);
    ZB_OBEXSRV_RfcommDataInd(kLink, request.data(), uint16_t(request.size()));
    obex_test::completeWrites();
    obex_test::advance(0);
    const obex_test::Decoded d = obex_test::decode(obex_test::takeWritten(), 4);
    obex_test::link().written.clear();
    const obex_test::Bytes* id = d.find(0xCB);
    if (d.code != 0xA0) return 0;
    return id != nullptr && id->size() == 4 ? (uint32_t((*id)[0]) << 24 | uint32_t((*id)[1]) << 16 | uint32_t((*id)[2]) << 8 | (*id)[3])
                                            : 0;
}

// Records of 2-byte big-endian length and bytes, each one RFCOMM frame of
// the client. A Connection Id header of value 1 (the seeds' connection)
// names the live connection instead.
inline void feed(const uint8_t* data, size_t size, uint32_t connectionId) {
    for (size_t at = 0; at + 2 <= size;) {
        size_t n = size_t(data[at] << 8 | data[at + 1]);
        at += 2;
        if (n > size - at) n = size - at;
        std::vector<uint8_t> frame(data + at, data + at + n);
        at += n;
        for (size_t i = 0; i + 5 <= frame.size(); ++i) {
            static const uint8_t kSeedId[5] = {0xCB, 0, 0, 0, 1};
            if (std::memcmp(&frame[i], kSeedId, 5) != 0) continue;
            frame[i + 1] = uint8_t(connectionId >> 24);
            frame[i + 2] = uint8_t(connectionId >> 16);
            frame[i + 3] = uint8_t(connectionId >> 8);
            frame[i + 4] = uint8_t(connectionId);
        }
        ZB_OBEXSRV_RfcommDataInd(kLink, frame.empty() ? nullptr : frame.data(), uint16_t(frame.size()));
        for (int turn = 0; turn < 4 && !obex_test::link().writes.empty(); ++turn) {
            obex_test::completeWrites();
            obex_test::advance(0);
        }
        obex_test::advance(0);
        obex_test::link().written.clear();
    }
}

} // namespace obex_fuzz
