// "message-ids" of a shared conversation entry, written by another device:
// any text gives a set of identifiers, and that set written and read again
// is the same set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mail/app/model/conversation_flags_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tessel::quillon::MFConversationsLibrary;
    std::string text(reinterpret_cast<const char*>(data), size);
    auto ids = MFConversationsLibrary::parseMessageIds(text);
    if (MFConversationsLibrary::parseMessageIds(MFConversationsLibrary::joinedMessageIds(ids)) != ids) __builtin_trap();
    return 0;
}
