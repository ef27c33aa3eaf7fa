// What the core's managers ask of the LE managers above them: the LE
// security manager's pairings, the connection manager's links and events,
// the broadcaster's and the observer's state, the LE device manager's
// records of a peer and its trace notes and blacklist mode. le installs
// them (InstallCoreLeHooks, le/le_managers.h), kelpd at start-up and the
// server's test start. Without them the calls answer as a daemon whose LE
// managers are not there: nothing is pending, paired, connected,
// advertised or scanned, no listener joins, a peer has no name, address,
// cloud identifier or tag, and the notes and mode changes go nowhere.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelp {

// An LE peer as the LE managers name it: the 16 bytes of its identifier.
using LePeerId = std::array<uint8_t, 16>;

// The LE events the core's managers follow.
class LeEventListener {
public:
    virtual ~LeEventListener() = default;
    virtual void leDeviceConnected(const LePeerId& peer) = 0;
    virtual void leDeviceDisconnected(const LePeerId& peer) = 0;
    virtual void advertisingStateChanged(bool advertising) = 0;
};

struct CoreLeHooks {
    std::function<bool()> hasPendingPairing;
    std::function<bool()> hasPairedDevices;
    std::function<std::vector<LePeerId>()> connectedDevices;
    std::function<bool()> hasConnections;
    std::function<bool()> isAdvertising;
    std::function<bool()> isScanning;
    // Joins the connection manager's events (at its ordinary rank) and the
    // broadcaster's.
    std::function<void(LeEventListener*)> addListener;
    std::function<void(LeEventListener*)> removeListener;
    // The one callback of a finished LE pairing; an empty one clears it.
    std::function<void(std::function<void(uint8_t status)>)> setPairingNotification;
    std::function<void()> reassessScanParameters;
    std::function<void()> writeTraceNotes;
    std::function<void(bool on)> blacklistModeChanged;
    std::function<std::string(const LePeerId&)> peerName;
    // Bytes 0 to 5 the address least significant first, byte 6 the type.
    std::function<uint64_t(const LePeerId&)> peerAddress;
    std::function<std::string(const LePeerId&)> peerCloudIdentifier;
    std::function<bool(const LePeerId&, const std::string& tag)> peerHasTag;
};

// Installed for the life of the process.
void SetCoreLeHooks(CoreLeHooks hooks);

// The calls the core makes, through the installed hooks.
struct CoreLe {
    static bool hasPendingPairing();
    static bool hasPairedDevices();
    static std::vector<LePeerId> connectedDevices();
    static bool hasConnections();
    static bool isAdvertising();
    static bool isScanning();
    static void addListener(LeEventListener* listener);
    static void removeListener(LeEventListener* listener);
    static void setPairingNotification(std::function<void(uint8_t status)> notify);
    static void reassessScanParameters();
    static void writeTraceNotes();
    static void blacklistModeChanged(bool on);
    // Empty without the hook.
    static std::string peerName(const LePeerId& peer);
    // 0 without the hook.
    static uint64_t peerAddress(const LePeerId& peer);
    static std::string peerCloudIdentifier(const LePeerId& peer);
    static bool peerHasTag(const LePeerId& peer, const std::string& tag);
};

} // namespace kelp
