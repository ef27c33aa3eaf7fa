// Testing commands (OGF 0x06). Accepted and answered; no classic test mode
// is simulated (LE direct test mode is in le_test_mode.cpp).
//
// Vendor commands (OGF 0x3F) have no group here: every vendor opcode is
// answered with Unknown HCI Command. A chipset family's vendor commands
// would be a group of their own, registered for OGF 0x3F.
#include "platform/btcontroller/commands.h"

namespace tessel::btc {

namespace op = hci::opcode;

namespace {

constexpr CommandDef kCommands[] = {
    {op::kReadLoopbackMode, {16, 0}, readSetting},
    {op::kWriteLoopbackMode, {16, 1}, writeSetting},
    {op::kEnableDeviceUnderTestMode, {16, 2}, statusOnly<0>},
    {op::kWriteSimplePairingDebugMode, {19, 5}, statusOnly<1>},
};

} // namespace

const CommandGroup kTestingCommands{hci::ogf::kTesting, "testing", kCommands};

} // namespace tessel::btc
