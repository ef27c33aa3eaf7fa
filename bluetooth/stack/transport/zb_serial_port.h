// The small serial-port layer under the UART drivers: a device descriptor
// with termios line modes, and a wake-up pipe so that a receive thread
// blocked in its wait can be told to stop (the user event of the platform's
// kernel event queues, which Linux does not have).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/support.h"

// Raw 8N1 with RTS/CTS (mode 0) or raw with even parity (modes 1 and 2) at
// `speed` baud; 101 for another mode, 1201 when the attributes cannot be
// read or set. A speed the line does not offer takes the nearest lower one.
ZB_STATUS ZB_Serial_Configure(int fd, int mode, uint32_t speed);

// A stop event: a pipe whose read end becomes readable once triggered.
struct ZB_StopEvent {
    int readFd = -1;
    int writeFd = -1;
};
bool ZB_StopEvent_Open(ZB_StopEvent* event);
void ZB_StopEvent_Trigger(ZB_StopEvent* event);
void ZB_StopEvent_Close(ZB_StopEvent* event);

// Waits until `fd` is readable (1) or the stop event fired (0); -1 and
// errno on failure.
int ZB_Serial_WaitReadable(int fd, const ZB_StopEvent* stop);

// Writes every byte, retrying after interruptions and short writes; false
// (errno set) on failure.
bool ZB_Serial_WriteAll(int fd, const uint8_t* bytes, size_t length);
