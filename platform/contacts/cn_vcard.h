// vCard reading (RFC 6350 vCard 4.0, RFC 2426 vCard 3.0 and the 2.1 form
// with quoted-printable values): the cards of a file or attachment as
// contacts that are not in the address book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/contacts/cn_contacts.h"

namespace tessel::contacts {

// Larger data is refused before it is read; more cards, or more
// properties in one card, than these make the data unreadable.
inline constexpr size_t kCNVCardMaxSize = 4 * 1024 * 1024;
inline constexpr size_t kCNVCardMaxCards = 1000;
inline constexpr size_t kCNVCardMaxProperties = 2000;

class CNContactVCardSerialization {
public:
    // Every card, in order. Empty with `error` set when the data is empty,
    // too large, holds a NUL or no card, or a card is not closed, nested or
    // over the limits.
    static std::vector<CNContactRef> contactsWithData(const uint8_t* data, size_t size, std::string* error);
    static std::vector<CNContactRef> contactsWithData(const std::vector<uint8_t>& data, std::string* error) {
        return contactsWithData(data.data(), data.size(), error);
    }
};

} // namespace tessel::contacts
