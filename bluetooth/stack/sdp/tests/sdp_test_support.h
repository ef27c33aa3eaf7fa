// Builders and byte-stream helpers for the SDP tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/stack/sdp/zb_dataelement.h"
#include "bluetooth/stack/support/support.h"

namespace sdp_test {

using Bytes = std::vector<uint8_t>;

ZB_DataElement Uint(uint16_t size, uint32_t value);
ZB_DataElement Uuid16(uint16_t value);
ZB_DataElement Uuid32(uint32_t value);
ZB_DataElement Text(const std::string& text); // the string must outlive the element
ZB_DataElement Seq(const ZB_DataElement* children, uint16_t count);

// Whole encoding (a generous stream).
Bytes Marshal(const ZB_DataElement& e);
// Encoding in parts of at most `part` bytes through MarshalContinue.
Bytes MarshalInParts(const ZB_DataElement& e, uint16_t part);
// Decodes `bytes` into *e; the caller frees *e.
ZB_STATUS Unmarshal(const Bytes& bytes, ZB_DataElement* e);
std::string DumpXml(const ZB_DataElement& e, uint32_t indent = 0);
std::string DumpLines(const ZB_DataElement& e, uint32_t indent = 0);

} // namespace sdp_test
