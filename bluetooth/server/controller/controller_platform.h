// The controller platform: boots, powers and resets the controller through
// the bring-up tool's service "com.corvex.Chipwright" (one connection per
// request), and answers the platform facts around the controller: its
// device-tree address, the remembered default power states, the firmware
// text of the last script run and a scheduled system wake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "bluetooth/server/clients/hopwire_service_connection.h"
#include "bluetooth/server/core/controller_hooks.h"

namespace kelp {

// The bring-up service and the assertion held while one of its scripts runs.
inline constexpr const char* kChipwrightService = "com.corvex.Chipwright";
inline constexpr const char* kChipwrightScriptAssertion = "com.corvex.bluetooth.chipwright.script";
// The script statuses of boot, powerOn, powerOff and reset (kScript*) and
// the answer of the operations this platform does not provide
// (kControllerPlatformUnsupported) are the core's (core/controller_hooks.h).

// The preference domain and keys of the remembered power states.
inline constexpr const char* kKelpservDomain = "com.corvex.Kelpserv";
inline constexpr const char* kDefaultPoweredStateKey = "defaultPoweredState";
inline constexpr const char* kDefaultAirplaneModePowerStateKey = "defaultAirplaneModePowerState";

// How long a synchronous request to the bring-up service may take; the
// service's own per-request timer is shorter, so this only bounds a hung peer.
inline constexpr int kChipwrightReplyTimeoutSeconds = 60;

// Settable for tests: the service name the platform talks to.
void ControllerPlatformSetServiceNameForTesting(const std::string& name);

class ControllerPlatform : public HopwireServiceEventTarget {
public:
    static ControllerPlatform* instance();

    virtual int32_t boot();
    virtual int32_t powerOn();
    virtual int32_t powerOff();
    // powerOff, then powerOn only when that returned 0.
    virtual int32_t reset();
    // 0 and the device-tree "local-mac-address" of "halyard-bt" or else
    // "bluetooth"; 1 when neither has it.
    virtual int32_t readLocalAddress(uint8_t out[6]);
    // Facilities this platform has not got: always 203.
    virtual int32_t readPlatformReserved1();
    virtual int32_t readPlatformReserved2();
    // 0 and the firmware text of the last script reply that had one, else 203.
    virtual int32_t firmwareVersion(std::string& out) const;
    virtual bool defaultPoweredState();
    // 1 "on", 0 "off", any other value removes the key; 0 when synchronised.
    virtual int32_t setDefaultPoweredState(int32_t state);
    virtual bool defaultAirplaneModePowerState();
    virtual int32_t setDefaultAirplaneModePowerState(int32_t state);
    // A system wake `seconds` from now; 0 scheduled, 1 failed.
    virtual int32_t scheduleWake(uint32_t seconds, int32_t leeway);
    // A tool command line; its output (at most outputSize - 1 bytes,
    // terminated) when the reply has one. 0, or 1 when no reply arrived.
    virtual int32_t runCommand(const char* command, char* output, size_t outputSize);
    ~ControllerPlatform() override = default;
    virtual void platformIdle() {}

    // The connection's events carry nothing the platform needs: the
    // delegate's defaults serve.

    // For tests and the script runs: replaces the firmware text.
    void setFirmwareText(const std::string& text);

private:
    int32_t runBuiltinScript(const char* script);
    // One request on a connection of its own, the reply handled before it returns.
    void request(const char* messageId, const tessel::hopwire::Ref<tessel::hopwire::Dictionary>& args,
                 const HopwireServiceConnection::ReplyBlock& reply);

    mutable std::mutex mutex_;
    std::string firmwareText_;
    // Script runs are serialised so that two never share the one assertion.
    std::mutex scriptMutex_;
};

} // namespace kelp
