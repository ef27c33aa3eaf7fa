// The current device, the transport id, the `device` and `autobaud`
// commands and the UART transport over the platform's kernel control.
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_identity.h"
#include "bluetooth/tool/chipwright_log.h"
#include "bluetooth/tool/chipwright_options.h"
#include "bluetooth/tool/chipwright_pcie.h"
#include "platform/kernctl/kernctl.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace chipwright {

chipwright_device_record chipwright_device{};
bool chipwright_answer_timed_out = false;

namespace {

constexpr uint32_t kDefaultBaud = 115200;
constexpr uint32_t kDeviceTreeFallbackBaud = 2400000;
constexpr const char* kDefaultUart = "com.corvex.uart.bluetooth";
constexpr uint32_t kDefaultAnswerTimeoutMs = 5000;
constexpr uint8_t kAutobaudPattern[16] = {0xAA, 0x55, 0xA5, 0x5A, 0xA0, 0x50, 0xAF, 0x5F,
                                          0xFA, 0xF5, 0x8A, 0x85, 0x11, 0x66, 0x77, 0x99};

uint64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void pauseMicros(uint32_t us) { ::usleep(us); }

// Reads exactly `count` bytes, waiting at most until `deadline`. 1 done,
// 0 end of line or error (errno set), -1 no answer in time.
int readFully(int fd, uint8_t* out, size_t count, uint64_t deadline) {
    size_t got = 0;
    while (got < count) {
        const uint64_t now = monotonicMs();
        if (now >= deadline) return -1;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(deadline - now));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return -1;
        if (r < 0) return 0;
        ssize_t n = ::read(fd, out + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        got += size_t(n);
    }
    return 1;
}

} // namespace

void chipwright_device_reset(const char* name) {
    chipwright_device = chipwright_device_record{};
    std::snprintf(chipwright_device.name, sizeof chipwright_device.name, "%s", name ? name : "");
}

int device_write_packet(const uint8_t* packet, size_t length) {
    if (!chipwright_device.is_open || !chipwright_device.write_packet) return -1;
    return chipwright_device.write_packet(chipwright_device.handle, packet, length);
}

uint32_t answer_timeout_ms() {
    static uint32_t cached = [] {
        auto domain = tessel::prefs::Domain::open("com.corvex.Chipwright");
        if (domain.ok()) {
            if (auto v = (*domain)->getInt("ControllerAnswerTimeout"); v && *v > 0 && *v <= 600000)
                return uint32_t(*v);
        }
        return kDefaultAnswerTimeoutMs;
    }();
    return cached;
}

void report_no_answer(const char* what) {
    chipwright_answer_timed_out = true;
    std::fprintf(stderr, "%s: no answer from the controller on %s within %u ms.\n", what, chipwright_device.name,
                 answer_timeout_ms());
    toolLog().error("%{public}s: no answer from the controller within %u ms", what, answer_timeout_ms());
}

// ---- transport id ----

uint16_t read_transport_encoding(const char* entry) {
    const auto property = device_tree_property(entry, "transport-encoding");
    auto data = tessel::prim::cast<tessel::prim::Data>(property);
    uint32_t value = 8;
    if (data && data->bytes().size() >= 4) std::memcpy(&value, data->bytes().data(), 4);
    else if (auto n = tessel::prim::cast<tessel::prim::Number>(property))
        value = uint32_t(n->int64Value());
    else
        return 8;
    toolLog().debug("DeviceTree transport = %d", int(value & 0xFFFF));
    return uint16_t(value & 0xFFFF);
}

uint16_t transport_id() {
    static const uint16_t id = [] {
        uint16_t v = read_transport_encoding("halyard-bt");
        if (v == 8) v = read_transport_encoding("bluetooth");
        return v;
    }();
    return id;
}

// ---- UART ----

int uart_open(const char* name, uint32_t baud) {
    int fd = tessel::kernctl::socket();
    if (fd < 0) {
        toolLog().error("socket failed (error = %{public}s)", std::strerror(errno));
        return -1;
    }
    uint32_t id = 0;
    if (!tessel::kernctl::lookup(name, &id)) {
        toolLog().error("ioctl(CTLIOCGINFO, %{public}s) failed (error = %{public}s)", name, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (tessel::kernctl::connect(fd, id, 0) != 0) {
        toolLog().error("connect(%{public}s) failed (error = %{public}s)", name, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    uart_set_speed(fd, baud);
    std::snprintf(chipwright_device.name, 1023, "UART - %s", name);
    chipwright_device.handle = fd;
    chipwright_device.write_bytes = [](int64_t h, const uint8_t* b, size_t n) { return uart_write(h, b, n, 1); };
    chipwright_device.write_packet = [](int64_t h, const uint8_t* b, size_t n) { return uart_write(h, b, n, n); };
    chipwright_device.data_ready = uart_data_ready;
    chipwright_device.send_hci_command = uart_send_hci_command;
    chipwright_device.get_hci_event = uart_get_hci_event;
    chipwright_device.set_speed = uart_set_speed;
    chipwright_device.close = uart_close;
    chipwright_device.flush = uart_flush;
    chipwright_device.spam = uart_spam;
    chipwright_device.is_open = 1;
    return 0;
}

int uart_set_speed(int64_t socket, uint32_t baud) {
    termios t{};
    tessel::kernctl::getOption(int(socket), tessel::kernctl::kGetTerminalAttributes, &t);
    ::cfmakeraw(&t);
    speed_t speed = B115200;
    switch (baud) {
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    case 230400: speed = B230400; break;
    case 460800: speed = B460800; break;
    case 921600: speed = B921600; break;
    case 1000000: speed = B1000000; break;
    case 1500000: speed = B1500000; break;
    case 2000000: speed = B2000000; break;
    case 2500000: speed = B2500000; break;
    case 3000000: speed = B3000000; break;
    case 4000000: speed = B4000000; break;
    default: speed = baud >= 2400000 ? B2500000 : B115200; break;
    }
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    t.c_iflag |= IGNPAR;
    t.c_cflag = (t.c_cflag & (CBAUD | CBAUDEX)) | CS8 | CREAD | CLOCAL | CRTSCTS;
    tessel::kernctl::setOption(int(socket), tessel::kernctl::kSetTerminalAttributes, t);
    return 0;
}

int uart_write(int64_t socket, const uint8_t* bytes, size_t count, size_t chunk) {
    size_t done = 0;
    if (chunk == 0) chunk = count;
    while (done < count) {
        const size_t want = std::min(chunk, count - done);
        ssize_t n = ::write(int(socket), bytes + done, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            toolLog().error("Error writing %zu bytes %lu / %zu to device: %{public}s", want, (unsigned long)done, count,
                            std::strerror(errno));
            return -1;
        }
        done += size_t(n);
    }
    ::tcdrain(int(socket));
    return 0;
}

int uart_data_ready(int64_t socket) {
    pollfd p{int(socket), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int uart_send_hci_command(int64_t socket, const uint8_t* command, size_t count) {
    const uint8_t indicator = 0x01;
    ssize_t n = ::write(int(socket), &indicator, 1);
    if (n != 1) {
        toolLog().error("Error writing bytes : (%zu/%d), errno is %d", size_t(n < 0 ? 0 : n), int(count), errno);
        errno = 0;
    }
    return uart_write(socket, command, count, 1);
}

int uart_get_hci_event(int64_t socket, uint8_t* buffer, size_t size, size_t* length) {
    const int fd = int(socket);
    const uint64_t deadline = monotonicMs() + answer_timeout_ms();
    auto timedOut = [] {
        report_no_answer("uart_get_hci_event");
        return -1;
    };
    while (true) {
        uint8_t type = 0;
        int r = readFully(fd, &type, 1, deadline);
        if (r < 0) return timedOut();
        if (r == 0) {
            toolLog().error("read() returned %d", errno);
            return -1;
        }
        if (type == 0x02 || type == 0x03) {
            std::fputs("ACL/SCO DATA?!?!? What do you think I am? A Bluetooth stack?\n", stderr);
            uint8_t header[4];
            const size_t headerLength = type == 0x02 ? 4 : 3;
            r = readFully(fd, header, headerLength, deadline);
            if (r < 0) return timedOut();
            if (r == 0) return std::perror("read() H4_HCI_DATA header"), -1;
            size_t payload = header[2] + (type == 0x02 ? size_t(header[3]) * 256 : 0);
            uint8_t sink[256];
            while (payload > 0) {
                const size_t take = std::min(payload, sizeof sink);
                r = readFully(fd, sink, take, deadline);
                if (r < 0) return timedOut();
                if (r == 0) return std::perror("read() H4_HCI_DATA body"), -1;
                payload -= take;
            }
            continue;
        }
        if (type != 0x04) continue;
        if (size < 2) return -1;
        r = readFully(fd, buffer, 2, deadline);
        if (r < 0) return timedOut();
        if (r == 0) return std::perror("read() H4_HCI_EVENT header"), -1;
        const size_t total = size_t(buffer[1]) + 2;
        if (total > size) {
            std::fprintf(stderr, "buffer passed into %s is too small to hold %d bytes\n", "uart_get_hci_event",
                         int(total));
            return -1;
        }
        r = readFully(fd, buffer + 2, buffer[1], deadline);
        if (r < 0) return timedOut();
        if (r == 0) return std::perror("read() H4_HCI_EVENT body"), -1;
        if (length) *length = buffer[1];
        return 0;
    }
}

void uart_close(int64_t socket) {
    ::close(int(socket));
    chipwright_device.is_open = 0;
}

void uart_flush(int64_t socket) { ::tcflush(int(socket), TCIOFLUSH); }

void uart_spam(int64_t socket) {
    uart_flush(socket);
    toolLog().debug("Spaming %02X to UART", 0xAA);
    const uint8_t byte = 0xAA;
    while (true) {
        ssize_t n = ::write(int(socket), &byte, 1);
        if (n != 0) toolLog().debug("W: 0x%02x", byte);
        else toolLog().error("Error writing byte to device: %{public}s", std::strerror(errno));
    }
}

int uart_show_cts(int64_t socket) {
    const bool cts = tessel::kernctl::clearToSend(int(socket));
    toolLog().notice("CTS is %{public}s", cts ? "ASSERTED" : "DEASSERTED");
    return cts ? 1 : 0;
}

// ---- the device command ----

namespace {

int deviceKernelHci(int argc, char** argv) {
    int c, last = 0;
    while ((c = chipwright_getopt(argc, argv, "hDC")) != -1) {
        last = c;
        if (c == 'D') corvexbt_hci_device_open();
        else if (c == 'C') {
            if (chipwright_device.is_open) chipwright_device.close(chipwright_device.handle);
            else std::fputs("Device not Opened\n", stderr);
        }
    }
    if (last != 'C' && last != 'D') {
        std::fprintf(stderr, "%s - Pick a device\n", argv[0]);
        std::fputs("-D           - Open the default device.\n", stderr);
        std::fputs("-C           - Close the default device.\n", stderr);
        std::fputs("\n", stderr);
    }
    return 0;
}

int devicePcie(int argc, char** argv) {
    int c;
    while ((c = chipwright_getopt(argc, argv, "hD")) != -1) {
        if (c == 'D') {
            if (chipwright_device.is_open) chipwright_device.close(chipwright_device.handle);
            if (chipwright_device.is_open) {
                std::fputs("Failed to close already opened device.\n", stderr);
                return kResultCannotOpen;
            }
            if (pcie_open_transport() != 0) {
                std::fputs("Unable to open device.\n", stderr);
                return kResultCannotOpen;
            }
        } else {
            pcie_print_device_help();
            return c == 'h' ? 0 : 1;
        }
    }
    return 0;
}

int deviceUart(int argc, char** argv) {
    reset_option_parser();
    const char* name = nullptr;
    uint32_t speed = 0;
    int c;
    while ((c = chipwright_getopt(argc, argv, "hd:Ds:Sc")) != -1) {
        switch (c) {
        case 'd': name = optarg; break;
        case 'D': name = std::getenv("BT_UART") ? std::getenv("BT_UART") : kDefaultUart; break;
        case 's': speed = uint32_t(std::strtoul(optarg, nullptr, 0)); break;
        case 'S':
            speed = read_device_tree_baud_rate();
            if (speed == 0) speed = kDeviceTreeFallbackBaud;
            break;
        case 'c': uart_show_cts(chipwright_device.handle); break;
        case 'h':
            std::fprintf(stderr, "%s - Pick a device\n", argv[0]);
            std::fputs("-d <device>  - Open the specified UART device.\n", stderr);
            std::fputs("-D           - Open the default device.\n", stderr);
            std::fputs("-s <#>       - Configure the device for the given speed/baudrate.\n", stderr);
            std::fputs("-S           - Configure the device for using the speed/baudrate from the device tree.\n",
                       stderr);
            std::fputs("\n", stderr);
            return 0;
        default: break;
        }
    }
    if (!name) {
        std::printf("Current Device: %s\n", chipwright_device.name);
        if (speed != 0 && chipwright_device.is_open) {
            std::printf("Setting speed to %d\n", int(speed));
            chipwright_device.set_speed(chipwright_device.handle, speed);
        }
        return 0;
    }
    if (chipwright_device.is_open) chipwright_device.close(chipwright_device.handle);
    if (chipwright_device.is_open) {
        std::fputs("Failed to close already opened device.\n", stderr);
        return kResultCannotOpen;
    }
    if (speed == 0) speed = kDefaultBaud;
    std::printf("Opening %s @ %d baud.\n", name, int(speed));
    if (uart_open(name, speed) != 0) {
        std::fputs("Unable to open device.\n", stderr);
        return kResultCannotOpen;
    }
    chipwright_device.flush(chipwright_device.handle);
    return 0;
}

} // namespace

int chipwright_command_device(int argc, char** argv, char**) {
    switch (transport_id()) {
    case kTransportKernelHci: return deviceKernelHci(argc, argv);
    case kTransportPcie: return devicePcie(argc, argv);
    default: return deviceUart(argc, argv);
    }
}

// ---- autobaud ----

int chipwright_command_autobaud(int argc, char** argv, char**) {
    if (transport_id() == kTransportKernelHci) {
        std::fputs("autobaud not supported for CorvexBT!\n", stderr);
        std::fflush(stderr);
        return 0;
    }
    std::printf("chipwright_command_autobaud\n");
    uint32_t pause = 1000;
    if (argc > 1) {
        long v = std::strtol(argv[1], nullptr, 10);
        pause = v < 0 ? 3000 : uint32_t(v);
    }
    if (!chipwright_device.is_open) {
        std::fputs("Device not currently opened.\n", stderr);
        return kResultCannotOpen;
    }
    chipwright_device_record& d = chipwright_device;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::printf("chipwright_command_autobaud : reset ON\n");
        reset_assert();
        pauseMicros(250000);
        std::printf("chipwright_command_autobaud : reset OFF\n");
        reset_release();
        std::printf("chipwright_command_autobaud : flush\n");
        if (d.flush) {
            pauseMicros(250000);
            d.flush(d.handle);
        }
        bool heard = false;
        for (int pass = 0; pass < 11 && !heard; ++pass) {
            if (d.data_ready(d.handle)) {
                heard = true;
                break;
            }
            for (uint8_t b : kAutobaudPattern) {
                pauseMicros(pause);
                d.write_bytes(d.handle, &b, 1);
                pauseMicros(1000);
                if (d.data_ready(d.handle)) {
                    heard = true;
                    break;
                }
            }
        }
        if (!heard) continue;
        bool failed = false;
        while (d.data_ready(d.handle)) {
            uint8_t event[258] = {};
            if (d.get_hci_event(d.handle, event, sizeof event, nullptr) != 0) {
                failed = true;
                break;
            }
            std::printf("chipwright_command_autobaud : sleep again\n");
            pauseMicros(60000);
        }
        if (failed) continue;
        pauseMicros(300000);
        std::printf("chipwright_command_autobaud : HCI reset !\n");
        const uint8_t reset[3] = {0x03, 0x0C, 0x00};
        d.send_hci_command(d.handle, reset, sizeof reset);
        uint8_t event[258];
        do {
            pauseMicros(20000);
            std::memset(event, 0, sizeof event);
            if (d.get_hci_event(d.handle, event, sizeof event, nullptr) != 0) event[0] = 0;
        } while (event[0] == 0x0F);
        if (event[0] == 0x0E) {
            std::printf("autobaud complete!\n");
            return 0;
        }
        std::printf("We got packet 0x%02x\n", event[0]);
    }
    std::fputs("Chipwright: ERROR -- unable to autobaud chip.\n", stderr);
    return 6;
}

} // namespace chipwright
