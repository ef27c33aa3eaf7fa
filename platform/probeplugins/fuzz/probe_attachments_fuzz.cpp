// An extension's answer, bytes from another process: decoding never fails
// badly, and items it accepts encode and decode back to the same items.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/probeplugins/probe_attachment_item.h"
#include "platform/testing/fuzz_check.h"

using tessel::testing::fuzzCheck;
namespace probe = tessel::probe;
namespace prim = tessel::prim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto items = probe::decodeAttachments(std::span<const uint8_t>(data, size));
    if (!items) return 0;
    auto again = probe::decodeAttachments(probe::encodeAttachments(*items));
    fuzzCheck(again && again->size() == items->size());
    for (size_t i = 0; i < items->size(); ++i) {
        const auto& a = (*items)[i];
        const auto& b = (*again)[i];
        fuzzCheck(a.path() == b.path() && a.displayName() == b.displayName());
        fuzzCheck(prim::equal(a.modificationDate(), b.modificationDate()));
        fuzzCheck(prim::equal(a.filesize(), b.filesize()));
        fuzzCheck(a.deleteOnAttach() == b.deleteOnAttach());
    }
    return 0;
}
