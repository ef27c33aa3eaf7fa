// The decoder against arbitrary frames. The first byte says how many
// descriptors (0 to 3) arrive with the frame; the rest is the frame.
// A frame that decodes must encode again to an equal message.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/hopwire/wire.h"

using namespace tessel;
using namespace tessel::hopwire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (size < 1) return 0;
    std::vector<UniqueFd> fds;
    for (int i = 0; i < data[0] % 4; ++i) fds.emplace_back(::fcntl(devNull, F_DUPFD_CLOEXEC, 0));
    auto frame = wire::decode(std::span(data + 1, size - 1), std::move(fds));
    if (!frame) return 0;
    auto again = wire::encode(frame->header, *frame->message);
    if (!again) __builtin_trap();
    auto back = wire::decode(again->bytes, std::move(again->fds));
    if (!back || !back->message->isEqual(*frame->message)) __builtin_trap();
    return 0;
}
