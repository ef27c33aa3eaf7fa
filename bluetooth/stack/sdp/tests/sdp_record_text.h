// A registered service record as its profile's tests compare it: every
// attribute the profile gave it as "ID VALUE-BYTES" in hexadecimal, in id
// order, without those the database adds to every record (handle, state,
// browse group, language base, availability).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bluetooth/stack/sdp/sdp.h"

namespace sdp_test {

inline std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::vector<std::string> recordAttributes(uint32_t handle) {
    ZB_DataElement range = ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 4, 0x0000FFFF);
    std::vector<std::string> out;
    uint32_t position = 0;
    const ZB_SDPDB_ATTRIBUTE* attribute = nullptr;
    while (ZB_SDPDB_AttributeSearch(handle, &range, 1, &position, &attribute) == ZB_OK && attribute != nullptr) {
        std::vector<uint8_t> bytes(512);
        ZB_ByteStream stream;
        ByteStream_Init(stream, bytes.data(), uint16_t(bytes.size()));
        ByteStream_Open(stream, BYTESTREAM_WRITE);
        EXPECT_TRUE(ZB_DataElement_Marshal(&stream, &attribute->value));
        bytes.resize(ByteStream_GetPos(stream));
        char id[8];
        std::snprintf(id, sizeof id, "%04x ", attribute->id);
        const uint16_t a = attribute->id;
        if (a != 0x0000 && a != 0x0002 && a != 0x0005 && a != 0x0006 && a != 0x0008) out.push_back(id + hex(bytes));
        if (position == 0) break;
    }
    return out;
}

} // namespace sdp_test
