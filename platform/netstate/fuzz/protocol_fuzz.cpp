// Feeds arbitrary records to the store's request decoder (and, for the
// library's side, to the reassembly of messages from the store); a
// request that decodes must encode back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/netstate/pattern.h"
#include "platform/netstate/protocol.h"

using namespace tessel::netstate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    if (auto r = wire::decodeRequest(in)) {
        auto again = wire::encodeRequest(*r);
        if (!again || again->size() != size || !std::equal(again->begin(), again->end(), data)) std::abort();
        // What the store does next with the strings it got.
        checkKey(r->key);
        for (const auto& p : r->patterns) checkPattern(p);
        if (r->type == wire::MessageType::CopyKeyList) checkPattern(r->key);
    }
    wire::Assembler a;
    a.add(in, wire::MessageType::CopyMultiple);
    return 0;
}
