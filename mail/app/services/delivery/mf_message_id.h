// The Message-ID of an outgoing message: every message that leaves carries
// exactly one, so that replies can reference it and the delivery queue can
// name it when it reports what it sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::quillon {

// A new unique "<left@right>" identifier; the right side is the domain of
// the sending address, or "localhost" when that has none usable.
std::string MFNewMessageIDForSendingAddress(std::string_view sendingAddress);

// Whether the header block of the RFC 822 bytes has a Message-ID field.
bool MFMessageDataHasMessageID(const std::vector<uint8_t>& rfc822);

// The bytes unchanged when they carry a Message-ID; else with a new one,
// made for their first sender, in front of their headers.
std::vector<uint8_t> MFMessageDataWithMessageID(const std::vector<uint8_t>& rfc822);

} // namespace tessel::quillon
