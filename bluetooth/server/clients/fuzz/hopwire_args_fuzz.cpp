// A client's message, as the connection decodes it, through the argument
// reader with every converter, the typed readers and both value conversions.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bluetooth/server/clients/hopwire_args.h"
#include "platform/hopwire/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace kelp;
    auto frame = tessel::hopwire::wire::decode(std::span<const uint8_t>(bytes, size), {});
    if (!frame) return 0;
    const auto& message = frame->message;
    auto args = message->getDictionary(kSHMsgArgs);
    int64_t integer = 0;
    RefPtr<ByteBuffer> buffer;
    UuidValue uuid;
    std::vector<UuidValue> list;
    DeviceAddress address{};
    hw::Object* object = nullptr;
    for (bool required : {false, true})
        (void)unpackHopwireArgs(args, required,
                                {{"i", hopwireToInteger, &integer},
                                 {"b", hopwireToByteBuffer, &buffer},
                                 {"u", hopwireToUuidValue, &uuid},
                                 {"l", hopwireToUuidList, &list},
                                 {"a", hopwireToAddress, &address},
                                 {"o", hopwireToObject, &object}});
    (void)uuid.toString();
    (void)uuidListToHopwire(list);
    for (const char* key : {"i", "b", "u", "l", "s"}) {
        (void)hopwireGetUuid(args, key);
        (void)hopwireGetString(args, key);
        (void)hopwireGetNumber(args, key);
        (void)hopwireGetBool(args, key);
        (void)hopwireGetUuidArray(args, key);
    }
    auto foundation = hopwireToFoundation(message);
    try {
        (void)foundationToHopwire(foundation);
    } catch (const InvalidObject&) {
        // Values a client cannot send back (none today) are the caller's fault.
    }
    return 0;
}
