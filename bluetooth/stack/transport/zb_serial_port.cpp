// termios line setup, the stop event and the blocking helpers of the UART
// drivers. The device on the other side here is a pseudo-terminal, our
// stand-in for the controller's UART.
#include "bluetooth/stack/transport/zb_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct SpeedCode {
    uint32_t baud;
    speed_t code;
};

const SpeedCode kSpeeds[] = {
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

speed_t speedCode(uint32_t speed) {
    speed_t code = B9600;
    for (const SpeedCode& s : kSpeeds)
        if (s.baud <= speed) code = s.code;
    return code;
}

} // namespace

ZB_STATUS ZB_Serial_Configure(int fd, int mode, uint32_t speed) {
    if (mode < 0 || mode > 2) return ZB_STATUS_INVALID_PARAMETERS;
    termios attrs{};
    if (tcgetattr(fd, &attrs) != 0) return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    cfmakeraw(&attrs);
    speed_t code = speedCode(speed);
    cfsetispeed(&attrs, code);
    cfsetospeed(&attrs, code);
    if (mode == 0) {
        // Replaces the control flags; the speed bits live in them too.
        attrs.c_cflag = (attrs.c_cflag & CBAUD) | CS8 | CREAD | CLOCAL | CRTSCTS;
        attrs.c_iflag |= IGNPAR;
    } else {
        attrs.c_cflag |= PARENB;
        attrs.c_cflag &= ~(PARODD | CRTSCTS);
        attrs.c_iflag |= INPCK;
    }
    attrs.c_cc[VMIN] = 1;
    attrs.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &attrs) != 0) return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    return ZB_OK;
}

bool ZB_StopEvent_Open(ZB_StopEvent* event) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    event->readFd = fds[0];
    event->writeFd = fds[1];
    return true;
}

void ZB_StopEvent_Trigger(ZB_StopEvent* event) {
    if (event->writeFd < 0) return;
    const uint8_t one = 1;
    ssize_t n;
    do {
        n = ::write(event->writeFd, &one, 1);
    } while (n < 0 && errno == EINTR);
}

void ZB_StopEvent_Close(ZB_StopEvent* event) {
    if (event->readFd >= 0) ::close(event->readFd);
    if (event->writeFd >= 0) ::close(event->writeFd);
    event->readFd = event->writeFd = -1;
}

int ZB_Serial_WaitReadable(int fd, const ZB_StopEvent* stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop ? stop->readFd : -1, POLLIN, 0}};
    for (;;) {
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (fds[1].revents) return 0;
        // A hang-up or error still reads as "readable": the read then tells.
        if (fds[0].revents) return 1;
    }
}

bool ZB_Serial_WriteAll(int fd, const uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}
