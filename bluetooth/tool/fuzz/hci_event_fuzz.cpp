// Event reception on the UART: whatever bytes the line carries, an event
// never overruns the caller's buffer and reading ends with the bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "bluetooth/tool/chipwright.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;
    int p[2];
    if (::pipe(p) != 0) return 0;
    size_t at = 0;
    while (at < size) {
        ssize_t n = ::write(p[1], data + at, size - at);
        if (n <= 0) break;
        at += size_t(n);
    }
    ::close(p[1]);
    // A small buffer as well as the usual one, so the size check is reached.
    const size_t sizes[2] = {258, 16};
    for (int round = 0; round < 64; ++round) {
        uint8_t buffer[258 + 16];
        const size_t cap = sizes[round & 1];
        buffer[cap] = 0xA5;
        size_t length = 0;
        if (chipwright::uart_get_hci_event(p[0], buffer, cap, &length) != 0) break;
        if (length + 2 > cap || buffer[cap] != 0xA5) std::abort();
    }
    ::close(p[0]);
    return 0;
}
