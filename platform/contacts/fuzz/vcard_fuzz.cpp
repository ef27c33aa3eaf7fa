// vCards as any sender may write them: any bytes give contacts or an error,
// never a crash or a read past the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/contacts/cn_vcard.h"

using namespace tessel::contacts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto contacts = CNContactVCardSerialization::contactsWithData(data, size, &error);
    if (contacts.empty() == error.empty()) std::abort();
    if (contacts.size() > kCNVCardMaxCards) std::abort();
    for (const auto& c : contacts) {
        if (!c) std::abort();
        (void)c->displayName();
    }
    return 0;
}
