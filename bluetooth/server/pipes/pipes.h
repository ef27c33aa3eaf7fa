// Companion links, the transport switch and LE pipes as the core and HCI
// see them: the stack dumps, the LE L2CAP channel manager and the send
// function of the external transport. No peer or pipe exists yet; the pipes
// subsystem fills these in.
#pragma once

#include <cstdint>
#include <cstddef>
#include <map>

#include "bluetooth/stack/support/support.h"

struct ZB_MBUF; // buffer chain of the support library

// Stack dumps: companion-link peers with their channels, and the transport
// switch's peers and capabilities.
void BT_CL_DumpPeers(void);
void BT_TS_Dump(void);

// Send function of the external transport (registered with HCI flow
// control): handle, 1 for the first fragment else 0, the chain, its length.
// 0 accepted (busy until the transport reports), 625 written at once, or a
// failure returned to the sender.
typedef ZB_STATUS (*BT_EXTERNAL_TRANSPORT_SEND)(uint16_t handle, uint8_t first, ZB_MBUF* chain,
                                                uint16_t length);
ZB_STATUS BT_CL_ExternalTransportSend(uint16_t handle, uint8_t first, ZB_MBUF* chain,
                                      uint16_t length);

struct ZB_HCI_CONNECTION; // HCI connection record

// Transport switch, as L2CAP sees it (installed with L2CAP as its
// ZB_L2CAP_TS_HOOKS at start-up). Forced disconnect of the companion link
// using `connection` (122 when no peer uses it), and the news that a
// transmit queue was registered for a Brindle channel on `connection`.
ZB_STATUS BT_TS_ForceDisconnect(ZB_HCI_CONNECTION* connection);
void BT_TS_ChannelCreated(ZB_HCI_CONNECTION* connection);

// Companion-link statistics from the controller (a 40-byte record): the
// index of the active link the record names (-1 when none), and the
// statistics function used when classic is disabled. No companion link is
// held yet, so no record names one.
inline constexpr size_t BT_TS_STATISTICS_LENGTH = 40;
int32_t BT_TS_FindStatisticsLink(const uint8_t* record);
void BT_TS_HandleStatistics(const uint8_t* record);

namespace kelp {

// Consumer of the companion-link statistics, reached through its singleton.
class BrindleStatisticsConsumer {
public:
    static BrindleStatisticsConsumer* instance();
    void onStatistics(const uint8_t* record, int32_t linkIndex);
};

// LE L2CAP channel manager of the LE clients.
class L2CAPChannelManager {
public:
    L2CAPChannelManager();
    virtual ~L2CAPChannelManager() = default;
    // The one instance (made on first use).
    static L2CAPChannelManager* instance();

    // Closes and forgets the channels of an LE client's application record
    // (it has none yet).
    void removeSession(void* appSession);

    // Its stack event operations.
    virtual void stackDidStart();
    virtual void stackWillStop();

    uint16_t field() const { return field_; }
    bool flag() const { return flag_; }
    size_t channelCount() const { return channels_.size(); }

private:
    uint16_t field_;
    bool flag_;
    std::map<uint16_t, void*> channels_; // by channel id
    [[maybe_unused]] uint64_t counters_[6]; // the manager's counters, not kept yet
};

// The LE pipe manager's part in the metrics: when the metrics service asks
// for the companion link's state (0xB0025) or PHY statistics (0xB0049) it
// builds metric events 16 and 22 and submits them to the reporter. No
// companion link exists yet, so there is nothing to report.
class LePipeManager {
public:
    static LePipeManager* instance();

    void submitLinkStateMetric();
    void submitPhyStatsMetric();
};

} // namespace kelp
