// The HCI exchange every bring-up command stands on, the fixed reads, the
// `hci` command, and the kernel HCI device over the CorvexBTHci user client.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bluetooth/stack/transport/corvexbt_hci.h"
#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_log.h"

namespace chipwright {

namespace {

constexpr size_t kEventBuffer = 258;
constexpr uint8_t kCommandComplete = 0x0E;
constexpr uint16_t kReset = 0x0C03;
constexpr uint16_t kReadLocalVersion = 0x1001;
constexpr uint16_t kReadLocalName = 0x0C14;
constexpr uint16_t kReadBdAddr = 0x1009;
constexpr uint16_t kEnableDut = 0x1803;

const char* manufacturerName(uint16_t company) {
    switch (company) {
    case 10: return "CSR";
    case 13: return "Texas Instruments";
    case 15: return "Broadcom";
    case 76: return "Corvex";
    default: return "<Unknown>";
    }
}

const char* specificationName(uint8_t version) {
    static const char* const kNames[] = {"1.0B", "1.1", "1.2", "2.0", "2.1", "3.0", "4.0", "4.1", "4.2"};
    return version < 9 ? kNames[version] : "NULL";
}

void sendFixed(uint16_t opcode) {
    const uint8_t cmd[3] = {uint8_t(opcode), uint8_t(opcode >> 8), 0};
    chipwright_device.send_hci_command(chipwright_device.handle, cmd, sizeof cmd);
}

// Reads events until a Command Complete (of `opcode`, or of any opcode when
// it is 0) arrives. False when the controller stops answering.
bool waitComplete(uint16_t opcode, uint8_t* event, size_t* length) {
    chipwright_answer_timed_out = false;
    while (true) {
        std::memset(event, 0, kEventBuffer);
        size_t n = 0;
        int r = chipwright_device.get_hci_event(chipwright_device.handle, event, kEventBuffer, &n);
        if (r != 0 && chipwright_answer_timed_out) return false;
        if (r != 0) continue;
        if (length) *length = n;
        if (event[0] != kCommandComplete) continue;
        if (opcode == 0 || (event[3] == uint8_t(opcode) && event[4] == uint8_t(opcode >> 8))) return true;
    }
}

bool needDevice() {
    if (chipwright_device.is_open) return true;
    std::fputs("Device not open yet, use 'device' to open it.\n", stderr);
    return false;
}

void printResponse(const char* prefix, const uint8_t* response, uint64_t length) {
    std::fputs(prefix, stderr);
    for (uint64_t i = 0; i < length; ++i) std::fprintf(stderr, "%02X ", response[i]);
    std::fputc('\n', stderr);
}

uint8_t byteArg(const char* text) { return uint8_t(std::strtol(text, nullptr, 0)); }

} // namespace

int hci_send_and_wait(uint16_t opcode, const uint8_t* params, size_t length, uint8_t* response,
                      uint64_t* response_length, uint8_t event_code) {
    if (length >= 256) {
        std::fputs("Invalid packet size specified. Ignoring command.", stderr);
        return 1;
    }
    // Some callers (the bcm settings) send without looking at the device
    // first: a closed device fails the exchange instead of being written to.
    if (!needDevice()) return kResultCannotOpen;
    uint8_t packet[3 + 255];
    packet[0] = uint8_t(opcode);
    packet[1] = uint8_t(opcode >> 8);
    packet[2] = uint8_t(length);
    if (length) std::memcpy(packet + 3, params, length);
    chipwright_device.send_hci_command(chipwright_device.handle, packet, length + 3);
    if (!response) return 0;
    chipwright_answer_timed_out = false;
    uint8_t event[kEventBuffer];
    while (true) {
        std::memset(event, 0, sizeof event);
        size_t n = 0;
        int r = chipwright_device.get_hci_event(chipwright_device.handle, event, sizeof event, &n);
        // The exchange used to read for ever; a controller that has gone
        // quiet now fails the command.
        if (r != 0 && chipwright_answer_timed_out) return kResultNoAnswer;
        if (r == 0 && event[0] == event_code) break;
    }
    std::memcpy(response, event + 2, event[1]);
    if (response_length) *response_length = event[1];
    return 0;
}

int hci_vendor_send_and_wait(const uint8_t* params, size_t length, uint8_t* response, uint64_t* response_length) {
    return hci_send_and_wait(0xFC00, params, length, response, response_length, 0xFF);
}

int hci_read_local_version(uint16_t* manufacturer, uint8_t* hci_version, uint16_t* hci_revision,
                           uint8_t* lmp_version, uint16_t* lmp_subversion, int print) {
    if (!needDevice()) return kResultCannotOpen;
    sendFixed(kReadLocalVersion);
    uint8_t e[kEventBuffer];
    if (!waitComplete(kReadLocalVersion, e, nullptr)) return kResultNoAnswer;
    const uint16_t company = uint16_t(e[10] | e[11] << 8);
    const uint16_t revision = uint16_t(e[7] | e[8] << 8);
    const uint16_t subversion = uint16_t(e[12] | e[13] << 8);
    if (print) {
        std::printf("Radio Manufacturer:            %s\n", manufacturerName(company));
        std::printf("Bluetooth HCI Specification:   %s\n", specificationName(e[6]));
        std::printf("Bluetooth HCI Revision:        0x%02X%02X\n", e[8], e[7]);
        std::printf("Bluetooth LMP Version:         0x%02X\n", e[9]);
        std::printf("Bluetooth LMP Subversion:      0x%02X%02X\n", e[13], e[12]);
    }
    if (manufacturer) *manufacturer = company;
    if (hci_version) *hci_version = e[6];
    if (hci_revision) *hci_revision = revision;
    if (lmp_version) *lmp_version = e[9];
    if (lmp_subversion) *lmp_subversion = subversion;
    return 0;
}

int hci_read_local_name(char* name, uint8_t* name_length, int print) {
    if (!needDevice()) return kResultCannotOpen;
    sendFixed(kReadLocalName);
    uint8_t e[kEventBuffer];
    if (!waitComplete(kReadLocalName, e, nullptr)) return kResultNoAnswer;
    // The name ends at the controller's terminator, or at the event's end.
    const size_t end = std::min<size_t>(size_t(e[1]) + 2, kEventBuffer);
    size_t n = 0;
    while (6 + n < end && e[6 + n] != 0) ++n;
    if (print) std::printf("Local Name: %.*s\n", int(n), reinterpret_cast<const char*>(e + 6));
    if (name) std::memcpy(name, e + 6, n);
    if (name_length) *name_length = uint8_t(n);
    return 0;
}

int qmx_wait_command_complete(uint16_t opcode) {
    uint8_t e[kEventBuffer] = {};
    size_t n = 0;
    chipwright_answer_timed_out = false;
    // A closed device has nothing to read: the read fails as an empty one.
    int r = chipwright_device.is_open ? chipwright_device.get_hci_event(chipwright_device.handle, e, sizeof e, &n) : -1;
    while (r == 0 && n >= 4) {
        if (e[0] == kCommandComplete) {
            if (e[2] == 1 && e[3] == uint8_t(opcode) && e[4] == uint8_t(opcode >> 8) && e[5] == 0) return 0;
            errno = EBADMSG;
            toolLog().error("EVNT: Invalid opcode Got:[0x%x 0x%x 0x%x 0x%x 0x%x 0x%x], waiting for [0x%x] !", e[0], e[1],
                            e[2], e[3], e[4], e[5], opcode);
            return -1;
        }
        toolLog().error("EVNT: Previous command did not complete yet: %02X", e[0]);
        std::memset(e, 0, sizeof e);
        n = 0;
        r = chipwright_device.get_hci_event(chipwright_device.handle, e, sizeof e, &n);
    }
    errno = EIO;
    toolLog().error("EVNT: Empty");
    return -1;
}

// ---- the hci command ----

namespace {

void hciUsage() {
    std::fputs("usage: hci <command>\n", stderr);
    std::fputs("where <command> is one of:\n", stderr);
    static const char* const kLines[][2] = {
        {"info", "Sends read local version to device"},
        {"reset", "Sends reset command to device"},
        {"dut", "Places device into dut test mode"},
        {"sef", "Set event filter (Type, Condition, AutoAccept)"},
        {"wse", "Write scan enable (Scan)"},
        {"cmd", "Send HCI command (Command, Param1, Param2, Param3, ..., ParamN)"},
        {"localName", "Sends the read local name command to device"},
    };
    for (auto& l : kLines) std::fprintf(stderr, "  %-16s : %s\n", l[0], l[1]);
}

int hciReset() {
    sendFixed(kReset);
    uint8_t e[kEventBuffer];
    size_t n = 0;
    if (!waitComplete(kReset, e, &n)) return kResultNoAnswer;
    if (e[5] != 0) {
        toolLog().error("HCI Reset failed, got unexpected data:");
        for (size_t i = 0; i < n && i < kEventBuffer; ++i) toolLog().error(" %02X", e[i]);
    } else {
        std::printf("Issued HCI Reset\n");
    }
    return 0;
}

int exchangeAndPrint(const char* prefix, uint16_t opcode, const uint8_t* params, size_t length) {
    uint8_t response[255];
    uint64_t n = 0;
    int r = hci_send_and_wait(opcode, params, length, response, &n, kCommandComplete);
    if (r != 0) return r;
    printResponse(prefix, response, n);
    return 0;
}

} // namespace

int chipwright_command_hci(int argc, char** argv, char**) {
    if (argc >= 2 && std::strcmp(argv[1], "-h") == 0) {
        hciUsage();
        return 0;
    }
    if (!needDevice()) return 0;
    // Without a sub-command there is nothing to send: say what there is.
    if (argc < 2) {
        hciUsage();
        return 0;
    }
    const char* sub = argv[1];
    const int values = argc - 2;
    char** v = argv + 2;
    if (std::strcmp(sub, "reset") == 0) return hciReset();
    if (std::strcmp(sub, "localName") == 0) return hci_read_local_name(nullptr, nullptr, 1);
    if (std::strcmp(sub, "info") == 0) {
        if (int r = hci_read_local_version(nullptr, nullptr, nullptr, nullptr, nullptr, 1)) return r;
        sendFixed(kReadBdAddr);
        uint8_t e[kEventBuffer];
        if (!waitComplete(0, e, nullptr)) return kResultNoAnswer;
        std::printf("Bluetooth Address:             %02x:%02x:%02x:%02x:%02x:%02x\n", e[11], e[10], e[9], e[8], e[7],
                    e[6]);
        return 0;
    }
    if (std::strcmp(sub, "dut") == 0) {
        sendFixed(kEnableDut);
        uint8_t e[kEventBuffer];
        if (!waitComplete(0, e, nullptr)) return kResultNoAnswer;
        std::printf("DUT Mode Enabled!\n");
        return 0;
    }
    if (std::strcmp(sub, "sef") == 0) {
        if (values < 3) return 0;
        const uint8_t p[3] = {byteArg(v[0]), byteArg(v[1]), byteArg(v[2])};
        return exchangeAndPrint("Set Event Filter Response: ", 0x0C05, p, 3);
    }
    if (std::strcmp(sub, "rfc") == 0) {
        if (values < 1) return 1;
        uint8_t p[5] = {byteArg(v[0])};
        size_t n = 1;
        if (p[0] == 0x31) n = 5;
        else if (p[0] == 0x50) n = 4;
        if (values < int(n)) return 1;
        for (size_t i = 1; i < n; ++i) p[i] = byteArg(v[i]);
        return exchangeAndPrint("Factory Calibration Read Table Response: ", 0xFD1B, p, n);
    }
    if (std::strcmp(sub, "wse") == 0) {
        if (values < 1) return 0;
        const uint8_t p[1] = {byteArg(v[0])};
        return exchangeAndPrint("Write Scan Enable Response: ", 0x0C1A, p, 1);
    }
    if (std::strcmp(sub, "cmd") == 0) {
        if (values < 1) return 0;
        const uint16_t opcode = uint16_t(std::strtol(v[0], nullptr, 0));
        if (opcode == 0) return 0;
        uint8_t p[256];
        const size_t n = size_t(values - 1);
        for (size_t i = 0; i < n && i < sizeof p; ++i) p[i] = byteArg(v[1 + i]);
        return exchangeAndPrint("HCI Command Response: ", opcode, p, n);
    }
    std::fputs("Invalid HCI command!\n", stderr);
    return 0;
}

// ---- the kernel HCI device ----

namespace {
uint8_t command_pipe_sequence = 0;
uint8_t event_pipe_sequence = 0;
constexpr size_t kMaxPipePacket = 1030;
} // namespace

int corvexbt_io_write_packet(int64_t, const uint8_t* packet, size_t length) {
    if (length > kMaxPipePacket) return 1;
    uint8_t buffer[4 + kMaxPipePacket];
    buffer[0] = uint8_t(length);
    buffer[1] = uint8_t(length >> 8);
    buffer[2] = command_pipe_sequence++;
    buffer[3] = 0;
    std::memcpy(buffer + 4, packet, length);
    CorvexBTHciDescriptor item{0, CORVEXBT_FLAG_WRITE, uint32_t(4 + length), buffer};
    return corvexbt_hci_write(1, &item) == 0 ? 0 : -1;
}

int corvexbt_io_send_hci_command(int64_t handle, const uint8_t* command, size_t length) {
    if (length >= 260) return 1;
    uint8_t packet[260];
    packet[0] = 0x01;
    std::memcpy(packet + 1, command, length);
    return corvexbt_io_write_packet(handle, packet, length + 1);
}

namespace {

// One event read from pipe 5, run on a thread of its own so that the
// caller can stop waiting: the kernel read itself has no time-out. At most
// one is outstanding (the driver takes one reader at a time); a read the
// caller gave up on is taken by the next call.
struct PendingRead {
    uint8_t packet[262] = {};
    CorvexBTHciResult result{};
    CorvexBTHciStatus status = 0;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};
std::shared_ptr<PendingRead> g_pendingRead;

std::shared_ptr<PendingRead> startRead() {
    auto p = std::make_shared<PendingRead>();
    std::thread([p] {
        CorvexBTHciDescriptor item{5, CORVEXBT_FLAG_READ, sizeof p->packet, p->packet};
        const CorvexBTHciStatus status = corvexbt_hci_read(1, &item, &p->result);
        std::lock_guard<std::mutex> g(p->mutex);
        p->status = status;
        p->finished = true;
        p->done.notify_all();
    }).detach();
    return p;
}

} // namespace

int corvexbt_io_get_hci_event(int64_t, uint8_t* buffer, size_t size, size_t* length) {
    if (!g_pendingRead) g_pendingRead = startRead();
    {
        std::unique_lock<std::mutex> g(g_pendingRead->mutex);
        if (!g_pendingRead->done.wait_for(g, std::chrono::milliseconds(answer_timeout_ms()),
                                          [&] { return g_pendingRead->finished; })) {
            g.unlock();
            report_no_answer("corvexbt_io_get_hci_event");
            return -1;
        }
    }
    const std::shared_ptr<PendingRead> read = std::move(g_pendingRead);
    const uint8_t* packet = read->packet;
    const CorvexBTHciResult& result = read->result;
    const CorvexBTHciStatus status = read->status;
    const uint8_t expected = event_pipe_sequence++;
    if (packet[2] != expected) {
        hciClientLog().error("corvexbt_io_get_hci_event: seq_num[pipe=%d] mismatch, expected %d received %d\n", 5,
                             int(expected), int(packet[2]));
        event_pipe_sequence = uint8_t(packet[2] + 1);
        hciClientLog().error("corvexbt_io_get_hci_event: resetting next seq_num to %d\n", int(event_pipe_sequence));
    }
    if (result.itemCount != 1) {
        hciClientLog().error("corvexbt_io_get_hci_event: num_items mismatch, expected 1 received %d\n",
                             int(result.itemCount));
        return -1;
    }
    // The packet's length counts its indicator; never past what arrived.
    size_t n = size_t(packet[0] | packet[1] << 8);
    n = n > 0 ? n - 1 : 0;
    n = std::min(n, sizeof read->packet - 5);
    if (n > size) {
        hciClientLog().error("corvexbt_io_get_hci_event: retlen %ld is bigger then maxsize %ld, triming...\n", long(n),
                             long(size));
        n = size;
    }
    std::memcpy(buffer, packet + 5, n);
    if (length) *length = n;
    return status == 0 ? 0 : -1;
}

void corvexbt_io_close(int64_t) {
    // Closing ends a read still waiting; what it brings belongs to no one.
    g_pendingRead.reset();
    corvexbt_hci_close();
    chipwright_device.is_open = 0;
}

int corvexbt_hci_device_open() {
    const CorvexBTHciStatus rc = corvexbt_hci_open();
    if (rc != 0) return int(rc);
    std::snprintf(chipwright_device.name, 1023, "%s", "CorvexBT HCI device");
    chipwright_device.handle = 0;
    chipwright_device.write_bytes = [](int64_t, const uint8_t*, size_t) { return -1; };
    chipwright_device.write_packet = corvexbt_io_write_packet;
    chipwright_device.data_ready = [](int64_t) { return 0; };
    chipwright_device.send_hci_command = corvexbt_io_send_hci_command;
    chipwright_device.get_hci_event = corvexbt_io_get_hci_event;
    chipwright_device.set_speed = [](int64_t, uint32_t) { return -1; };
    chipwright_device.close = corvexbt_io_close;
    chipwright_device.flush = [](int64_t) {};
    chipwright_device.spam = [](int64_t) {};
    chipwright_device.is_open = 1;
    return 0;
}

} // namespace chipwright
