// The parts of one controller core, each with its own state: the clock,
// the host side, the settings, the air, the links and LE, and the command
// table that the host's commands are looked up in.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/btcontroller/air_state.h"
#include "platform/btcontroller/bringup.h"
#include "platform/btcontroller/command_table.h"
#include "platform/btcontroller/core.h"
#include "platform/btcontroller/host_port.h"
#include "platform/btcontroller/le_state.h"
#include "platform/btcontroller/le_test_mode.h"
#include "platform/btcontroller/links.h"
#include "platform/btcontroller/settings.h"
#include "platform/btcontroller/timers.h"
#include "platform/btcontroller/vendor_state.h"

namespace tessel::btc {

struct Core::Impl {
    Impl(ControllerConfig c, HostSink h, AirSink a);

    void fromHost(uint8_t type, std::span<const uint8_t> packet);
    void fromAir(std::span<const uint8_t> frame);
    // Reset: the peers see the links time out, and every part starts over.
    void resetForHost();

    ControllerConfig cfg;
    Faults faults;
    Timers timers;
    HostPort host;
    LocalSettings settings;
    Air air;
    Links links;
    LowEnergy le;
    DirectTestMode dtm;
    CommandTable commands;
    VendorState vendor;
    BringupState bringup; // kept across HCI Reset: the patch stays in RAM

private:
    void hostAcl(std::span<const uint8_t> packet);
    void hostSco(std::span<const uint8_t> packet);
    void command(uint16_t opcode, std::span<const uint8_t> params);
    bool faultAnswers(uint16_t opcode);
    void resetState();
};

} // namespace tessel::btc
