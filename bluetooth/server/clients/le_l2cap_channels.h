// The LE L2CAP channels of the LE client sessions as this layer sees them:
// what the channel manager tells a session of its channels, and the
// manager's operations a session asks for. The manager lives above, with
// the pipes, and is installed with SetLeL2capChannels before the first
// session checks in.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>

namespace kelp {

// What the L2CAP channel manager tells an LE client session of its
// channels. A device of all zeros is not known.
class L2capChannelEventSink {
public:
    virtual ~L2capChannelEventSink() = default;
    virtual void channelPublished(uint16_t psm, int32_t result) = 0;
    virtual void channelUnpublished(uint16_t psm, int32_t result) = 0;
    // `descriptor` is the channel's socket; the client gets its own copy.
    virtual void channelOpenedWithSocket(const std::array<uint8_t, 16>& device, int32_t result, uint16_t psm,
                                         uint16_t cid, int descriptor) = 0;
    virtual void channelOpenedWithChannel(const std::array<uint8_t, 16>& device, int32_t result, uint16_t psm,
                                          uint16_t cid, const std::array<uint8_t, 16>& channel) = 0;
    virtual void channelClosed(const std::array<uint8_t, 16>& device, int32_t result, uint16_t psm, uint16_t cid) = 0;
};

// The channel manager's operations the sessions call, on the manager queue;
// `appSession` is the session's application record.
class LeL2capChannels {
public:
    virtual ~LeL2capChannels() = default;
    virtual void removeSession(void* appSession) = 0;
    virtual void publish(void* appSession, L2capChannelEventSink* sink, pid_t pid, uint16_t psm,
                         bool requiresEncryption, uint16_t inMtu, uint16_t inMps, uint32_t credits) = 0;
    virtual void unpublish(void* appSession, uint16_t psm) = 0;
    virtual void connect(void* appSession, L2capChannelEventSink* sink, pid_t pid, uint16_t psm, uint16_t inMtu,
                         uint16_t inMps, uint16_t initialCredits, uint16_t creditsAckDelta,
                         const std::array<uint8_t, 16>& device) = 0;
    virtual void disconnect(void* appSession, L2capChannelEventSink* sink, uint16_t psm,
                            const std::array<uint8_t, 16>& device) = 0;
};

// The channel manager the sessions use (not owned; it outlives them). None
// installed: channel requests are dropped unanswered and a session's end
// has no channels to close.
void SetLeL2capChannels(LeL2capChannels* channels);
LeL2capChannels* GetLeL2capChannels();

} // namespace kelp
