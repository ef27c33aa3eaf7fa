// The controller's power, reset and wake lines. On the UART and the kernel
// HCI transport they are the Bluetooth line device nodes: holding one open
// (for writing: the line is driven, not read) asserts its line, closing it
// releases the line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_log.h"
#include "bluetooth/tool/mgmt/corvexbt_mgmt.h"
#include "bluetooth/tool/chipwright_pcie.h"
#include "platform/base/paths.h"

namespace chipwright {

namespace {

int g_wake = -1;
int g_reset = -1;
int g_powerOff = -1;

std::string node(const char* name) { return (tessel::paths::root() / "dev" / name).string(); }

bool nodeExists(const char* name) { return ::access(node(name).c_str(), F_OK) == 0; }

// Holds the node open unless it is held already; false when it cannot be opened.
bool hold(int& fd, const char* name) {
    if (fd >= 0) return true;
    fd = ::open(node(name).c_str(), O_WRONLY | O_CLOEXEC);
    return fd >= 0;
}

void release(int& fd) {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
}

// The pulse pause: 10 ms less than asked; nothing for 10 ms or less.
uint32_t pulse(uint32_t ms) {
    if (ms == 0) return 10;
    ::usleep(ms > 10 ? (ms * 1000u - 10000u) : 0);
    return ms > 10 ? ms : 10;
}

bool pcieOrKernel() {
    const uint16_t t = transport_id();
    return t == kTransportPcie || t == kTransportKernelHci;
}

} // namespace

void power_on_controller() {
    switch (transport_id()) {
    case kTransportPcie: return;
    case kTransportKernelHci:
        if (uint32_t rc = corvexbt_power_on()) toolLog().error("chipwright: power on failed: error 0x%08X", rc);
        return;
    default: release(g_powerOff);
    }
}

void power_off_controller() {
    switch (transport_id()) {
    case kTransportPcie: (void)pcie_function_level_reset(); return;
    case kTransportKernelHci:
        if (uint32_t rc = corvexbt_power_off()) toolLog().error("chipwright: power off failed: error 0x%08X", rc);
        return;
    default:
        if (!hold(g_powerOff, "btpoweroff")) toolLog().error("chipwright: reg on failed: error %d", errno);
    }
}

void wake_assert() {
    if (transport_id() == kTransportPcie) return;
    if (!hold(g_wake, "btwake")) toolLog().error("chipwright: wake failed: error %d", errno);
}

void wake_release() {
    if (transport_id() == kTransportPcie) return;
    release(g_wake);
}

void reset_assert() {
    if (!hold(g_reset, "btreset")) toolLog().error("chipwright: reset failed: error %d", errno);
}

void reset_release() { release(g_reset); }

int chipwright_command_power(int argc, char** argv, char**) {
    if (argc == 2 && std::strcmp(argv[1], "on") == 0) {
        if (pcieOrKernel() || nodeExists("btpoweroff")) power_on_controller();
        toolLog().notice("bluetooth power is now ON");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "off") == 0) {
        if (pcieOrKernel() || nodeExists("btpoweroff")) power_off_controller();
        toolLog().notice("bluetooth power is now OFF");
        return 0;
    }
    toolLog().error("usage: power [on|off]");
    return 1;
}

int chipwright_command_reset(int argc, char** argv, char**) {
    if (argc == 2 || argc == 3) {
        const char* a = argv[1];
        if (std::strcmp(a, "on") == 0) {
            if (nodeExists("btpoweroff")) power_off_controller();
            toolLog().notice("bluetooth reset is now ON");
            return 0;
        }
        if (std::strcmp(a, "off") == 0) {
            if (nodeExists("btpoweroff")) power_on_controller();
            toolLog().notice("bluetooth reset is now OFF");
            return 0;
        }
        if (std::strcmp(a, "pulse") == 0) {
            if (argc == 3 && nodeExists("btpoweroff")) {
                const uint32_t ms = uint32_t(std::strtoul(argv[2], nullptr, 0));
                power_off_controller();
                const uint32_t shown = pulse(ms);
                power_on_controller();
                toolLog().notice("bluetooth reset was pulsed %d ms", int(shown));
            }
            return 0;
        }
    }
    toolLog().info("usage: reset [on|off|pulse ms]");
    return argc >= 2 && std::strcmp(argv[1], "-h") == 0 ? 0 : 1;
}

int chipwright_command_wake(int argc, char** argv, char**) {
    if (argc < 2) {
        toolLog().info("usage: wake [on|off|pulse ms]");
        return 1;
    }
    const char* a = argv[1];
    if (std::strcmp(a, "on") == 0) return wake_assert(), 0;
    if (std::strcmp(a, "off") == 0) return wake_release(), 0;
    if (std::strcmp(a, "pulse") == 0) {
        if (argc == 3) {
            const uint32_t ms = uint32_t(std::strtoul(argv[2], nullptr, 0));
            release(g_wake);
            int fd = ::open(node("btwake").c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                const uint32_t shown = pulse(ms);
                ::close(fd);
                toolLog().notice("bluetooth wake was pulsed %d ms", int(shown));
            }
        }
        return 0;
    }
    if (argc == 2 || argc == 3) return 0;
    toolLog().info("usage: wake [on|off|pulse ms]");
    return std::strcmp(a, "-h") == 0 ? 0 : 1;
}

} // namespace chipwright
