// Feeds arbitrary bytes to every reader of the daemon's answers: the first
// byte splits the input into a message and a list answer's region.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/shortlink/shortlink_wire.h"

using namespace tessel::shortlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::span<const uint8_t> all(data + 1, size - 1);
    const size_t split = std::min<size_t>(all.size(), size_t(data[0]) * 4);
    auto message = all.first(all.size() - split);
    auto region = all.last(split);
    (void)wire::returnCode(message);
    (void)wire::u32Answer(message);
    (void)wire::u64Answer(message);
    if (auto text = wire::textAnswer(message); text && text->size() > wire::kMaxText) std::abort();
    (void)wire::answerRegion(message);
    if (auto list = wire::listAnswer(message, region); list && list->size() * 8 > region.size()) std::abort();
    (void)wire::attachAnswer(message);
    (void)wire::localDeviceEvent(message);
    return 0;
}
