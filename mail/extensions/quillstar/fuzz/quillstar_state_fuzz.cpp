// The widget's stored state, bytes from the defaults file: decoding never
// fails badly, and a list it accepts archives and decodes back to the same
// VIPs.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/extensions/quillstar/mf_quillstar_model.h"
#include "platform/testing/fuzz_check.h"

using tessel::testing::fuzzCheck;
namespace quillstar = tessel::quillstar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto list = quillstar::MFQuillstarUnarchivedState(std::span<const uint8_t>(data, size));
    if (!list) return 0;
    auto again = quillstar::MFQuillstarUnarchivedState(quillstar::MFQuillstarArchivedState(*list));
    fuzzCheck(again && again->size() == list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        const auto& a = (*list)[i];
        const auto& b = (*again)[i];
        fuzzCheck(a->name() == b->name() && a->addresses() == b->addresses() && a->url() == b->url());
        fuzzCheck(a->unreadCount() == b->unreadCount());
    }
    return 0;
}
