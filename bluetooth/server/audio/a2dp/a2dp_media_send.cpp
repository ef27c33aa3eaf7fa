// The A2DP client's media send path: audio packets from the audio pipe's
// reader thread become RTP packets on the sink's media channel, stamped
// with the time line of the controller's clock.
#include <cstring>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/audio/a2dp/a2dp_media_packet.h"
#include "bluetooth/server/audio/a2dp/audio_link_manager.h"
#include "bluetooth/server/core/host_time.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/kdebug/kdebug.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

constexpr uint32_t kPacketSentTrace = 0x2B834044;
constexpr uint32_t kQueueFullTrace = 0x2B834048;
constexpr uint32_t kControllerFlushTrace = 0x2B83404C;
// The clock is read again every this many packets.
constexpr uint16_t kClockReadInterval = 469;
// The audio link manager hears of packets from this one on.
constexpr uint16_t kFirstReportedPacket = 51;
constexpr ZB_STATUS kDequeueErtError = 485;

// Stack thread: the event's host time is taken now, the sink's address
// while the connection is certainly there.
void clockReadCompleted(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint32_t clock, uint16_t accuracy) {
    const uint64_t eventTicks = HostTimeNow();
    const uint8_t* address = connection ? ZB_HCI_AclConnectionAddr(connection) : nullptr;
    const bool found = address != nullptr;
    // The lambda copies plain values and not the connection, which may be gone by the time it
    // runs. The hop also means that clockReadDone waits for `mutex_` on the media queue and not on
    // the stack thread.
    GetMediaQueue()->async([=] {
        if (!found) {
            kLog.error("Failed to read BT clock");
            return;
        }
        A2DPClient::instance()->clockReadDone(status, clock, accuracy, eventTicks);
    });
}

} // namespace

// A second call for the same handle replaces its route. The routes have a lock of their own, so
// the send path can look one up without waiting for `mutex_`.
void A2DPClient::setMediaRoute(uint16_t a2dpHandle, uint16_t streamHandle, const BdAddr& address) {
    std::lock_guard<std::mutex> guard(routeLock_);
    routes_[a2dpHandle] = MediaRoute{streamHandle, address};
}

// Later packets for this handle end in ZB_STATUS_NOT_FOUND. A send that has already copied its
// route carries on with the copy.
void A2DPClient::removeMediaRoute(uint16_t a2dpHandle) {
    std::lock_guard<std::mutex> guard(routeLock_);
    routes_.erase(a2dpHandle);
}

// Copies the route out under the lock, so the caller can use it after the lock is released. On
// false, `route` is left untouched.
bool A2DPClient::mediaRoute(uint16_t a2dpHandle, MediaRoute* route) {
    std::lock_guard<std::mutex> guard(routeLock_);
    auto it = routes_.find(a2dpHandle);
    if (it == routes_.end()) return false;
    *route = it->second;
    return true;
}

// A device without an A2DP handle has its audio dropped before a sequence number is used up. The
// status of the send is not passed on.
void A2DPClient::sendAudio(A2DPAudioDevice* device, const uint8_t* data, size_t size, uint32_t frameCount,
                           uint32_t) {
    const uint16_t handle = uint16_t(device->a2dpHandle());
    if (handle == 0) return;
    sendMediaPacket(data, size, frameCount, handle);
}

int32_t A2DPClient::sendMediaPacket(const uint8_t* data, size_t size, uint32_t frameCount, uint16_t a2dpHandle) {
    // The number is taken before the checks below, so an empty, unrouted or unfit packet uses one
    // up too. `counter` runs one ahead: sequence 0 is packet 1.
    const uint16_t sequence = rtpSequence_.fetch_add(1);
    const uint16_t counter = uint16_t(sequence + 1);
    if (size == 0) return 0;
    MediaRoute route;
    if (!mediaRoute(a2dpHandle, &route)) return ZB_STATUS_NOT_FOUND;
    // Counting from sequence 0, the first request falls on sequence 468, where the counter is 469.
    // The call takes and releases the stack lock itself, so it stays outside the locked block
    // below.
    if (counter % kClockReadInterval == 0) requestClockRead(route.address);

    uint64_t elapsed = 0;
    // Stamping also moves the time line on, so it is done once per packet. If the line stands at
    // 5,000,000 us and this packet comes 20,000 us after the last, it is stamped 5,020,000 us, RTP
    // timestamp 5020.
    const uint64_t timestamp = mediaClock_.stamp(HostTimeNow(), &elapsed);
    if (audioLogging_)
        kLog.debug("A2DP Send[%d]: delta time %llu us", int(counter), static_cast<unsigned long long>(elapsed));
    ZB_AVDTP_MEDIA_PACKET packet{};
    if (!A2DPMediaPacket::make(sequence, timestamp, frameCount, data, size, &packet)) {
        kLog.error("A2DP packet of %zu bytes and %u frames dropped: it does not fit a media packet", size,
                   unsigned(frameCount));
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    tessel::kdebug::trace(kPacketSentTrace, sequence, 0, 0, 0);
    const unsigned long long millis = A2DPMediaPacket::rtpTimestamp(timestamp);
    bool flushed = false;
    ZB_STATUS status;
    {
        // Held across the send, the drop and the second send, so that no other holder of the lock
        // can fill the slot the drop has freed.
        StackLockGuard lock;
        status = AVDTP_SendMediaPacket(route.streamHandle, &packet);
        if (status == ZB_STATUS_WRITE_IN_PROGRESS) {
            // The channel's transmit queue is full: the oldest packet makes
            // room for the newest.
            flushed = true;
            tessel::kdebug::trace(kQueueFullTrace, sequence, uint64_t(millis), 0, 0);
            kLog.notice("A2DP packet flushed: Audio Queue full, remove oldest and insert sequence=%d (latest), "
                        "timestamp=%llu",
                        int(sequence), millis);
            const ZB_STATUS dropped = AVDTP_DropOldestMediaPacket(route.streamHandle);
            if (dropped != ZB_OK) {
                kLog.error("Fail to dequeue head: status %d", int(dropped));
                // A retransmission-mode channel cannot drop its head: the
                // queue is checked against its low-water mark instead, so
                // that the write in progress ends and sending resumes.
                if (dropped == kDequeueErtError) AVDTP_FlushMediaQueue(route.streamHandle);
                // The new packet is not tried again, and the caller gets the reason why the drop
                // failed in place of the queue-full status.
                status = dropped;
            } else {
                status = AVDTP_SendMediaPacket(route.streamHandle, &packet);
                if (status != ZB_OK && status != ZB_STATUS_SEND_COMPLETE)
                    kLog.error("AVDTP send error %d", int(status));
            }
        }
    }
    // From here on the stack lock is released, so the link manager is not called under it. A
    // packet sent after a drop is left out, as it took the place of one already queued.
    if (!flushed && status == ZB_OK) AudioLinkManager::instance()->packetEnqueued();
    // The threshold holds for these two reports, not for packetEnqueued above. Counter 51 is
    // sequence 50, so the first fifty packets of a fresh count go unreported.
    if (counter >= kFirstReportedPacket) {
        if (flushed) {
            AudioLinkManager::instance()->reportPacketPurged(route.streamHandle, timestamp);
        } else {
            AudioLinkManager::instance()->reportPacketSent();
        }
    }
    return status;
}

// Just starts the read; the answer arrives later through clockReadCompleted, which is why a
// pending status is not an error.
void A2DPClient::requestClockRead(const BdAddr& address) {
    ZB_STATUS status;
    {
        StackLockGuard lock;
        status = ZB_HCI_ReadClock(clockReadCompleted, address.data(), 0);
    }
    if (status != ZB_OK && status != ZB_STATUS_PENDING) kLog.error("ZB_HCI_ReadClock failed: returned %d", int(status));
    // Does not disturb a running stream: once the time line has a value, stamp() measures from the
    // last send and not from this time.
    mediaClock_.readRequested(HostTimeNow());
}

// A failed read leaves the anchors alone, and packets go on being stamped from the host clock.
void A2DPClient::clockReadDone(ZB_STATUS status, uint32_t clock, uint16_t accuracy, uint64_t eventTicks) {
    MutexGuard guard(mutex_);
    if (status != ZB_OK) {
        kLog.error("Piconet clock read error %{bluetooth:ZB_STATUS}u", status);
        return;
    }
    // Clears the running time line, so the next packet starts from this reading. A clock of 3200
    // is 1,000,000 us; with 2,000 us between request and event the anchor is 1,002,000, and a
    // packet 10,000 us after the event is stamped 1,012,000.
    mediaClock_.readDone(clock, eventTicks);
    if (audioLogging_)
        kLog.debug("status %d, clock %uus, accuracy %u, adjusted clock %uus", int(status),
                   unsigned(A2DPMediaClock::clockMicros(clock)), unsigned(accuracy),
                   unsigned(mediaClock_.adjustedClock()));
}

void A2DPClient::controllerFlushed(uint16_t a2dpHandle) {
    // This is the stamp of the latest packet, not of the one flushed. It is 0 when the time line
    // was reset and nothing has been sent since.
    const uint64_t timestamp = mediaClock_.mediaTimestamp();
    const unsigned long long millis = A2DPMediaPacket::rtpTimestamp(timestamp);
    // The stored number is the next one to hand out, which equals the `counter` of the latest
    // packet in sendMediaPacket, so both compare alike with the threshold.
    const uint16_t counter = rtpSequence_.load();
    MediaRoute route;
    // A handle whose route is already removed still has its flush reported, with stream 0.
    const uint16_t stream = mediaRoute(a2dpHandle, &route) ? route.streamHandle : 0;
    tessel::kdebug::trace(kControllerFlushTrace, counter, uint64_t(millis), 0, 0);
    kLog.notice("A2DP packet flushed: L2CAP (chip) flush occured. Current sequence=%d, timestamp=%llu", int(counter),
                millis);
    if (counter >= kFirstReportedPacket) AudioLinkManager::instance()->reportPacketPurged(stream, timestamp);
}

} // namespace kelp
