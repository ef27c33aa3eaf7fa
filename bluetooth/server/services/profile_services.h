// The profile services the service manager may own (GATT over classic
// links is the GATT layer's, gatt_classic.h), each a singleton made on
// first use through its accessor. Their own profiles
// belong to the profile subsystems; until those are built a service here
// has one least profile: it starts and stops with the stack and answers a
// connection as not supported by the device (108), so that the service
// manager's fold skips it. The audio service carries the profile that
// opens the channel of its peer's record (and no more of its protocols).
// The hands-free service is the hands-free gateway's
// (audio/handsfree/handsfree_service.h), above this layer; it joins the
// services table through SetHandsfreeServiceAccessor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

// A profile that registers nothing with the stack and connects nothing.
class LeastProfile : public Profile {
public:
    explicit LeastProfile(int32_t kind) : Profile(kind) {}
    bool canConnectOutgoing(Device*) override { return false; }
    int32_t registerWithStack() override { return 0; }
    int32_t deregisterFromStack() override { return 0; }
    int32_t connectDevice(Device*) override { return kServiceNotSupportedByDevice; }
    int32_t disconnectDevice(Device*) override { return kServiceDeviceNotConnected; }
};

// A profile that opens the one channel its peer's SDP record names (the
// record of `recordClass`, its protocol list's parameter for `protocol`:
// the RFCOMM server channel or the L2CAP PSM) and reports the connection;
// disconnecting closes the channel. Registers nothing with the stack: it
// only connects outwards. The stack's callbacks find the profile of their
// channel among the live ones of its transport.
class ChannelProfile : public Profile {
public:
    ChannelProfile(int32_t kind, uint16_t recordClass, uint16_t protocol);
    ~ChannelProfile() override;
    bool canConnectOutgoing(Device* device) override;
    int32_t registerWithStack() override { return 0; }
    int32_t deregisterFromStack() override { return 0; }
    // 800 when the device's records name no channel; else the stack's
    // status mapped to the client space.
    int32_t connectDevice(Device* device) override;
    int32_t disconnectDevice(Device* device) override;

    uint16_t recordClass() const { return recordClass_; }
    // The parameter of `protocol` in the record's protocol list; false when
    // the device has no such record or it names none.
    bool findChannel(Device* device, uint32_t* parameter) const;

    // The stack's reports (stack thread, lock held); false when no live
    // profile of `protocol` has the channel.
    static bool channelOpened(uint16_t protocol, uint32_t handle, ZB_STATUS status);
    static bool channelClosed(uint16_t protocol, uint32_t handle, ZB_STATUS reason);

protected:
    // Opens the channel to `address` (stack lock held); its handle in `handle`.
    virtual ZB_STATUS open(const uint8_t* address, uint32_t parameter, uint32_t* handle) = 0;
    virtual ZB_STATUS close(uint32_t handle) = 0;

private:
    void opened(Device* device, ZB_STATUS status);
    void closed(Device* device, ZB_STATUS reason);

    uint16_t recordClass_;
    uint16_t protocol_;
};

// The audio source's side of an audio sink: the AVDTP signalling channel,
// an L2CAP channel to the PSM of the sink's record (0x110B).
class AudioSinkProfile : public ChannelProfile {
public:
    AudioSinkProfile();

protected:
    ZB_STATUS open(const uint8_t* address, uint32_t parameter, uint32_t* handle) override;
    ZB_STATUS close(uint32_t handle) override;
};

// A service over one channel profile, which the subclass owns and
// registers: supported once the device's SDP records hold its record.
class ChannelService : public Service {
public:
    ChannelService(std::string name, uint32_t mask, ChannelProfile* profile);
    void updateServiceSupport(Device* device) override;

private:
    ChannelProfile* profile_;
};

class A2DPChannelService : public ChannelService {
public:
    static A2DPChannelService* instance();

private:
    A2DPChannelService();
    AudioSinkProfile profile_;
};

// A service over a least profile.
class LeastService : public Service {
public:
    LeastService(std::string name, uint32_t mask, int32_t profileKind);
    // No verdict: the judging belongs to the service's own profile.
    void updateServiceSupport(Device*) override {}
    // 105 while stopped, else 108.
    int32_t connect(Device* device) override;

private:
    LeastProfile profile_;
};

#define KELP_LEAST_SERVICE(Class)                                                                                     \
    class Class : public LeastService {                                                                               \
    public:                                                                                                           \
        static Class* instance();                                                                                     \
                                                                                                                      \
    private:                                                                                                          \
        Class();                                                                                                      \
    };

KELP_LEAST_SERVICE(PhonebookService)
KELP_LEAST_SERVICE(WQlinkService)
KELP_LEAST_SERVICE(WQlinkSinkService)
KELP_LEAST_SERVICE(WirelessDashlinkService)
#undef KELP_LEAST_SERVICE

// The AVRCP target's service: remote controls connect to it (the profile
// accepts incoming links only, so an outgoing connection answers 108).
class RemoteService : public Service {
public:
    static RemoteService* instance();
    void updateServiceSupport(Device*) override {}
    // 105 while stopped, else 108.
    int32_t connect(Device* device) override;

private:
    RemoteService();
};

} // namespace kelp
