// The companion link's commands of the two-stack harness, in this process
// and in the peer program alike:
//
//   cl-init PERIPHERAL AUTOPAIR   BT_CL_Init: "> cl-init STATUS"
//   cl-deinit                     BT_CL_Deinit
//   cl-register NAME TYPE PRIORITY ENCRYPTION  a service (NAME's bytes, no NUL): "> cl-register STATUS"
//   cl-unregister NAME TYPE PRIORITY
//   cl-start ADDRESS              BT_CL_StartPeer on the LE link to ADDRESS: "> cl-start STATUS"
//   cl-peer ADDRESS               "> cl-peer 0 VERSION FEATURES ACTIVE" (122 without peer)
//   cl-send PIPE HEX              one write on a pipe: "> cl-send STATUS"; its completion
//                                 "cl-write-done PIPE STATUS" (none for 412)
//   events: cl-pipe-opened PIPE NAME TYPE PRIORITY | cl-pipe-closed PIPE
//           cl-data PIPE HEX | cl-unregistered NAME TYPE
#include <cstdlib>
#include <string>
#include <vector>

#include "bluetooth/stack/companion/companion.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;

using l2cap_test::emitEvent;
using l2cap_test::toHex;


void opened(ZB_HCI_CONNECTION*, uint16_t pipe, const uint8_t* name, uint8_t length, uint32_t type, uint8_t priority) {
    emitEvent("cl-pipe-opened " + std::to_string(pipe) + " " + std::string(reinterpret_cast<const char*>(name), length) +
              " " + std::to_string(type) + " " + std::to_string(priority));
}
void closed(uint16_t pipe) { emitEvent("cl-pipe-closed " + std::to_string(pipe)); }
void received(uint16_t pipe, const uint8_t* data, uint16_t length) {
    emitEvent("cl-data " + std::to_string(pipe) + " " + toHex(data, length));
}
void unregistered(const uint8_t* name, uint8_t length, uint32_t type) {
    emitEvent("cl-unregistered " + std::string(reinterpret_cast<const char*>(name), length) + " " +
              std::to_string(type));
}
const BT_CL_ServiceCallbacks kCallbacks = {nullptr, opened, closed, received, unregistered};

void written(uint16_t pipe, ZB_MBUF*, uint16_t, ZB_STATUS status) {
    emitEvent("cl-write-done " + std::to_string(pipe) + " " + std::to_string(unsigned(status)));
}

ZB_HCI_CONNECTION* leLinkTo(const std::string& text) {
    uint8_t typed[7] = {0};
    if (!l2cap_test::parseAddress(text, typed + 1)) return nullptr;
    return ZB_HCI_LeConnectionFromAddr(typed);
}

std::string run(const std::vector<std::string>& w) {
    if (w.empty() || w[0].rfind("cl-", 0) != 0) return "";
    const std::string& name = w[0];
    if (name == "cl-init" && w.size() == 3)
        return reply(name, BT_CL_Init(uint8_t(std::atoi(w[1].c_str())), uint8_t(std::atoi(w[2].c_str()))));
    if (name == "cl-deinit") {
        BT_CL_Deinit();
        return reply(name, ZB_OK);
    }
    if ((name == "cl-register" && w.size() == 5) || (name == "cl-unregister" && w.size() == 4)) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(w[1].data());
        const auto length = uint8_t(w[1].size());
        const auto type = uint32_t(std::atoi(w[2].c_str()));
        const auto priority = uint8_t(std::atoi(w[3].c_str()));
        if (name == "cl-unregister") return reply(name, BT_CL_UnregisterService(bytes, length, type, priority));
        return reply(name, BT_CL_RegisterService(bytes, length, type, priority, uint8_t(std::atoi(w[4].c_str())), 0, 0,
                                                 &kCallbacks));
    }
    if (name == "cl-start" && w.size() == 2) return reply(name, BT_CL_StartPeer(leLinkTo(w[1])));
    if (name == "cl-peer" && w.size() == 2) {
        uint8_t version = 0;
        uint32_t features = 0;
        bool active = false;
        if (!BT_CL_GetPeerInfo(leLinkTo(w[1]), &version, &features, &active, nullptr))
            return reply(name, ZB_STATUS_NOT_CONNECTED);
        return reply(name, ZB_OK, std::to_string(version) + " " + std::to_string(features) + " " + (active ? "1" : "0"));
    }
    if (name == "cl-send" && w.size() == 3) {
        ZB_HCI_CONNECTION* link = nullptr;
        const auto pipe = uint16_t(std::atoi(w[1].c_str()));
        int32_t peer = -1;
        if (BT_CL_FindPipe(pipe, &peer, nullptr) == ZB_OK) {
            ZB_HCI_CONNECTION* cursor = nullptr;
            while (ZB_HCI_NextLeConnection(&cursor))
                if (BT_CL_FindPeer(cursor) == peer) link = cursor;
        }
        const std::vector<uint8_t> bytes = l2cap_test::fromHex(w[2]);
        auto* copy = static_cast<uint8_t*>(ZB_Malloc(bytes.empty() ? 1 : bytes.size()));
        if (copy == nullptr) return reply(name, ZB_STATUS_OUT_OF_MEMORY);
        for (size_t i = 0; i < bytes.size(); ++i) copy[i] = bytes[i];
        // The buffer is handed over: the companion link releases it.
        return reply(name, BT_CL_SendData(written, link, pipe, copy, uint16_t(bytes.size()), 1));
    }
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
