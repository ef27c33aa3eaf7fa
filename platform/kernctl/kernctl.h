// Kernel control sockets, as the bring-up tool reaches a UART: a control
// socket is looked up by its control name, connected, and its serial line's
// terminal attributes are read and written as socket options.
//
// There is no such kernel facility here. A control name maps to the
// pseudo-terminal of a simulated controller (platform/btcontroller --pty):
// a controller whose id is the name itself, or, for the Bluetooth UART's
// control name (the device tree's "bluetooth" node, property "uart-control",
// default "com.corvex.uart.bluetooth"), the controller that node names
// (property "simulated-controller", default "btcontroller"). The socket is
// then that terminal, and the options are its termios.
#pragma once

#include <cstdint>
#include <string>

#include <termios.h>

namespace tessel::kernctl {

// The option numbers of the terminal attributes (the platform's
// get- and set-attributes requests); the value is a termios.
inline constexpr uint32_t kGetTerminalAttributes = 0x40487413;
inline constexpr uint32_t kSetTerminalAttributes = 0x80487414;
inline constexpr size_t kMaxControlName = 96;

// A control socket, not yet connected; -1 with errno on failure.
int socket();
// The id of the control named `name`; false with errno ENOENT when no
// control of that name exists (no such controller, or it has no terminal).
bool lookup(const std::string& name, uint32_t* id);
// Connects the socket to the control `id` (unit 0 is the only one); -1 with
// errno on failure.
int connect(int fd, uint32_t id, uint32_t unit);
// Socket options at the control level: the terminal attributes.
int getOption(int fd, uint32_t option, termios* value);
int setOption(int fd, uint32_t option, const termios& value);
// The line's clear-to-send state (the simulated line always has it).
bool clearToSend(int fd);

// The pseudo-terminal a control name maps to, empty when none.
std::string terminalFor(const std::string& name);

} // namespace tessel::kernctl
