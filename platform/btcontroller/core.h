// The simulated controller core: HCI in, HCI out, air frames in and out,
// and a clock the caller advances. No threads, files or sockets, so tests
// run it in-process; the front-ends and the program wrap it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/btcontroller/air.h"
#include "platform/btcontroller/bytes.h"

namespace tessel::btc {

// What the controller says of itself. Defaults: a dual-mode Core 5.0
// controller.
struct ControllerConfig {
    BdAddr address{0x01, 0x00, 0x00, 0x5E, 0xC0, 0x00}; // 00:C0:5E:00:00:01
    std::string name = "Tessel Controller";
    uint8_t hciVersion = 0x09;
    uint16_t hciRevision = 0x0001;
    uint8_t lmpVersion = 0x09;
    // The Core version played (core_version.h): the commands, feature pages
    // and features of later versions are absent.
    uint8_t coreVersion = 0x09;
    // Commands this controller lacks all the same, as one that leaves an
    // optional command out: bit clear, answered as unknown.
    std::set<uint16_t> lacking;
    uint16_t manufacturer = 0xFFFF; // the value for tests and internal use
    uint16_t lmpSubversion = 0x0001;
    bool bredr = true;
    bool le = true;
    bool le2mPhy = true;
    uint32_t classOfDevice = 0x5A020C; // phone, smartphone
    uint16_t aclLength = 1021;
    uint16_t aclCount = 8;
    uint8_t scoLength = 64;
    uint16_t scoCount = 8;
    uint16_t leLength = 251;
    uint8_t leCount = 8;
    int8_t advertisingTxPower = 4;
    uint8_t whiteListSize = 16;
    uint8_t resolvingListSize = 8;
    // --refuse-esco: eSCO requests from a peer are refused over the air
    // (Unsupported Remote Feature) without asking the host; SCO still goes.
    bool refuseEsco = false;
    // --legacy-pairing: the controller pairs by PIN (E22, E21) and
    // authenticates by E1, as one before Simple Pairing; its peers see no
    // Simple Pairing in its host features and pair it by PIN too.
    bool legacyPairing = false;
    // The vendor chipset it runs as (--chipset): 0-1999 the first vendor
    // family, 2000-3999 the second, whose vendor commands it answers; none:
    // generic, no vendor command at all.
    std::optional<uint32_t> chipset;
};

// Misbehaviour for tests. Opcodes are HCI opcodes.
struct Faults {
    std::set<uint16_t> drop;                 // swallowed: neither run nor answered
    bool stall = false;                      // host input ignored, nothing sent to the host
    std::map<uint16_t, uint8_t> hwErrorOn;   // answered by a Hardware Error event (code)
    enum class Malformed : uint8_t { Short, Truncated };
    std::map<uint16_t, Malformed> malformedOn; // answered by a malformed event
};

class Core {
public:
    // type is hci::kEvent, kAcl or kSco; packet starts at the HCI header.
    using HostSink = std::function<void(uint8_t type, std::span<const uint8_t> packet)>;
    using AirSink = std::function<void(std::span<const uint8_t> frame)>;

    Core(ControllerConfig config, HostSink toHost, AirSink toAir);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // A packet from the host: type hci::kCommand, kAcl or kSco, bytes from
    // the HCI header on. Anything malformed is dropped (and logged).
    void fromHost(uint8_t type, std::span<const uint8_t> packet);
    // A frame from the air hub.
    void fromAir(std::span<const uint8_t> frame);

    // The clock, in milliseconds of any monotonic base. Moving it forward
    // runs every timer that falls due.
    void advanceTo(uint64_t nowMs);
    uint64_t now() const;
    std::optional<uint64_t> nextDeadline() const;

    // The frame that registers this controller with the hub; sent again
    // after every reconnection.
    Bytes helloFrame() const;

    Faults& faults();
    void sendHardwareError(uint8_t code);
    // A Command Complete event too short to hold its own header.
    void sendMalformedEvent();

    const ControllerConfig& config() const;
    // A vendor event of the chipset's family by name ("vendor-event" on the
    // control socket, README): "ok" or "error: ...".
    std::string vendorEvent(const std::vector<std::string>& words);
    // What bring-up loaded (bringup.h), as words for the status line.
    std::string bringupStatus() const;
    // The audio link settings for the control socket's status: " audio"
    // and the high-priority, FEC-ignored and sync-report links, empty when
    // none is set (vendor_audio.h).
    std::string audioStatus() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tessel::btc
