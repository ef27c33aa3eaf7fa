#include "bluetooth/tool/hcd_reader.h"

#include <cerrno>

#include "bluetooth/tool/chipwright_log.h"

namespace chipwright {

namespace {

// Reads exactly `count` bytes; false when fewer arrive.
bool readExactly(const HcdByteSource& source, uint8_t* out, size_t count) {
    size_t got = 0;
    while (got < count) {
        long n = source(out + got, count - got);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

} // namespace

int hcd_read_record(const HcdByteSource& source, uint8_t* buffer) {
    // The first byte tells whether the record carries its indicator; the
    // header is then read to its end and no further, so a record without
    // parameters never swallows the next record's first byte.
    uint8_t first = 0;
    long n = source(&first, 1);
    if (n == 0) return 0;
    if (n < 0) {
        toolLog().error("HCD file corrupt!");
        return -1;
    }
    buffer[0] = 0x01;
    size_t held = 1;
    if (first != 0x01) buffer[held++] = first;
    if (!readExactly(source, buffer + held, 4 - held)) {
        toolLog().error("HCD file corrupt!");
        return -1;
    }
    if (buffer[2] != 0xFC) {
        toolLog().error("HCI command is messed up: %d", EBADMSG);
        return -1;
    }
    const size_t length = size_t(buffer[3]) + 4;
    if (!readExactly(source, buffer + 4, length - 4)) {
        toolLog().error("Packet read FAILED");
        return -1;
    }
    return int(length);
}

} // namespace chipwright
