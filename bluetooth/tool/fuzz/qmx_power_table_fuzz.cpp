// The second family's power tables: every packet sent lies whole within
// the table, and the walk never reads past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_qmx.h"

namespace {

const uint8_t* g_begin = nullptr;
const uint8_t* g_end = nullptr;
bool g_owed = false;

int writePacket(int64_t, const uint8_t* p, size_t n) {
    if (p < g_begin || n < 4 || p + n > g_end || size_t(p[3]) + 4 != n) std::abort();
    g_owed = true;
    return 0;
}

int getEvent(int64_t, uint8_t* buffer, size_t size, size_t* length) {
    if (!g_owed || size < 6) return -1;
    g_owed = false;
    // Whatever was sent is accepted; the opcode check is the waiter's.
    const uint8_t e[6] = {0x0E, 4, 1, 0, 0, 0};
    for (size_t i = 0; i < sizeof e; ++i) buffer[i] = e[i];
    if (length) *length = sizeof e;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the table, so that a read past it is caught.
    std::vector<uint8_t> table(data, data + size);
    g_begin = table.data();
    g_end = table.data() + table.size();
    chipwright::chipwright_device.is_open = 1;
    chipwright::chipwright_device.write_packet = writePacket;
    chipwright::chipwright_device.get_hci_event = getEvent;
    (void)chipwright::qmx_send_power_table_packets(table.data(), table.size());
    return 0;
}
