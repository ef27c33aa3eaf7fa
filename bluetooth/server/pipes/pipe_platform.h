// The pipe platform: every pipe of the daemon gets a local endpoint a client
// process reads and writes (one end of a local stream socket pair), and the
// platform moves bytes between that endpoint and the protocol stack in both
// directions, with flow control on both sides. A pipe is named by its pipe
// id, the CID of the L2CAP channel that carries it. A companion-link pipe may
// instead be a Ductway channel: the client gets the id of a provider
// instance bound to its process and opens it.
//
// All work runs on one serial queue, "com.corvex.KelpClient.Pipe". Creation
// and removal wait for that queue, so a caller holding the stack lock must
// not call them; data delivery only posts to it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "bluetooth/stack/companion/companion.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ductway/ductway.h"

struct ZB_HCI_CONNECTION;

namespace kelp {

// The stack side of the pipes. The default writes companion-link pipes with
// BT_CL_SendData and LE L2CAP channels with ZB_L2CAP_WriteMBUFToAddr; tests
// and benchmarks put a stack of their own in its place.
struct PipeStackWriter {
    ZB_STATUS (*sendPipeData)(BT_CL_WRITE_COMPLETE_CB ready, ZB_HCI_CONNECTION* connection, uint16_t pipeId,
                              uint8_t* data, uint16_t size, uint8_t owned) = nullptr;
    ZB_STATUS (*writeChannel)(ZB_L2CAP_WRITE_COMPLETE_CB ready, uint16_t cid, const uint8_t* address,
                              const uint8_t* data, uint16_t size) = nullptr;
    // A write buffer of the transport's largest write size for the link;
    // absent: reads land in the platform's own buffer.
    ZB_STATUS (*allocWriteBuffer)(ZB_HCI_CONNECTION* connection, uint8_t** buffer, uint16_t* size) = nullptr;
    void (*freeWriteBuffer)(ZB_HCI_CONNECTION* connection, uint8_t* buffer) = nullptr;
    // Ductway pipes: the largest write the link's transport takes
    // (BT_TS_GetMaxWriteSize), and the controller's high-priority tag of a
    // link carrying an iso pipe with the daemon's iso-pipe flag.
    ZB_STATUS (*maxWriteSize)(ZB_HCI_CONNECTION* connection, uint32_t* size) = nullptr;
    int32_t (*setIsoLinkPriority)(ZB_HCI_CONNECTION* connection, bool high) = nullptr;
};

class PipePlatform {
public:
    // Creation results.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kResourceFailure = 4;
    static constexpr int32_t kExists = 103; // ZB_STATUS_NOT_INITIALIZED
    static constexpr int32_t kNoNexus = 114; // ZB_FAIL

    static constexpr uint32_t kPriorityLow = 0;
    static constexpr uint32_t kPriorityIso = 3;
    static constexpr size_t kBufferSize = 2570;

    static PipePlatform* instance();

    // A socket-pair pipe of a companion-link pipe; `socket` gets the client's
    // end (the daemon keeps it open until the pipe is removed).
    int32_t addPipe(ZB_HCI_CONNECTION* connection, uint16_t pipeId, int* socket, uint32_t priority,
                    bool unreliable);
    // A socket-pair pipe of an LE credit-based channel (low priority,
    // reliable) whose client may send units of at most `outMtu` bytes.
    int32_t addL2capChannelPipe(ZB_HCI_CONNECTION* connection, uint16_t cid, pid_t pid, uint16_t outMtu,
                                int* socket);
    // A companion-link pipe over a Ductway channel: `instanceId` gets the
    // provider instance whose client port is bound to `clientPid`, `outMtu`
    // the largest unit the client may send. kNoNexus when the platform has
    // no nexus controller. `terminus` is only logged.
    int32_t addDuctwayPipe(ZB_HCI_CONNECTION* connection, uint16_t pipeId, pid_t clientPid,
                           uint8_t instanceId[16], uint32_t priority, uint16_t* outMtu, bool unreliable,
                           uint32_t terminus);
    // Unknown ids are ignored.
    void removePipe(uint16_t pipeId);
    bool hasIsoPipe(ZB_HCI_CONNECTION* connection);

    // Data the stack received for the client. `stackLockHeld` says whether
    // the caller holds the stack lock.
    void deliverPipeData(uint16_t pipeId, const uint8_t* data, size_t length, bool stackLockHeld);
    void deliverChannelData(uint16_t cid, const uint8_t* data, size_t length);
    // The scalable pipe manager's news that a transport connection ended;
    // nothing to do here.
    void transportDisconnected() {}

    void stateDump();

    // The transmit-side batching of a Ductway pipe: whether a write into the
    // ring is synced at once, and how long a held one may wait.
    struct FlushPolicy {
        bool iso = false;
        uint32_t txFlushThreshold = 16;
        uint32_t heldPackets = 0;
        uint32_t lenThreshold = 2496;
        uint32_t lenAvg = 0;
        uint32_t lenShift = 2;
        uint64_t lastWriteTime = 0;
        uint64_t ivalThreshold = 20000000;
        uint64_t ivalAvg = 0;
        uint32_t ivalShift = 2;
        uint64_t maxHold = 250000000;
        uint64_t lastFlushTime = 0;
        // `n` bytes were just written at `now` (ns); heldPackets already
        // counts their slots.
        bool shouldFlush(uint64_t now, uint64_t n);
        // Twice the average interval, within 1 to 20 ms.
        uint64_t deadlineNs() const;
    };

    // For tests and benchmarks: the stack side (empty restores the default),
    // the number of pipes, and whether a pipe's reads are suspended.
    void setStackWriterForTesting(const PipeStackWriter* writer);
    size_t pipeCount();
    bool readSuspendedForTesting(uint16_t pipeId);
    // Runs on the pipe queue and waits: everything posted before has run.
    void flushQueueForTesting();
    // Ductway pipes as if the nexus controller could not be made (false),
    // or with one again (true).
    void setDuctwayAvailableForTesting(bool available);
    // A Ductway pipe's held transmit slots and whether its flush timer is
    // armed.
    uint32_t heldPacketsForTesting(uint16_t pipeId);
    bool flushTimerArmedForTesting(uint16_t pipeId);

    // The stack's ready callbacks (companion-link pipe and L2CAP channel).
    static void stackReady(uint16_t pipeId, ZB_MBUF* buffer, uint16_t length, ZB_STATUS status);

private:
    struct Packet {
        uint16_t pipeId = 0;
        std::vector<uint8_t> bytes;
    };
    // An event source that remembers whether it runs, so resumes and
    // suspends stay balanced.
    struct PipeSource {
        tessel::dispatch::SourcePtr source;
        bool started = false;
        bool running = false;
        void run();
        void stop();
        void cancel();
    };
    struct PlatformPipe {
        ZB_HCI_CONNECTION* connection = nullptr;
        bool readSuspended = false;
        std::deque<std::unique_ptr<Packet>> pendingWrites;
        size_t writeOffset = 0;
        PipeSource readSource, writeSource;
        int descriptor = -1;
        int clientDescriptor = -1;
        uint32_t priority = kPriorityLow;
        uint32_t kind = 0; // 0 companion-link pipe, 1 LE L2CAP channel
        uint16_t outMtu = 0;
        bool unreliable = false;
        ZB_Time suspendedAt{};
        // Ductway pipes only; a socket pipe has no channel.
        tessel::ductway::Uuid instanceId{};
        std::shared_ptr<tessel::ductway::Channel> channel;
        tessel::ductway::Ring* txRing = nullptr;
        tessel::ductway::Ring* rxRing = nullptr;
        uint32_t txSlots = 0, rxSlots = 0;
        uint32_t rxSyncThreshold = 0;
        uint32_t rxWritesSinceSync = 0;
        FlushPolicy flush;
        PipeSource flushTimer;
        bool timerArmed = false;
        std::vector<uint8_t> rxBuffer;
        uint32_t rxUsed = 0;
    };

    PipePlatform();
    ~PipePlatform();
    int32_t createSocketPipe(uint32_t kind, ZB_HCI_CONNECTION* connection, uint16_t pipeId, int* socket,
                             uint32_t priority, bool unreliable, uint16_t outMtu);
    PlatformPipe* find(uint16_t pipeId);
    void onSocketReadable(int descriptor);
    void onStackReady(uint16_t pipeId);
    bool pumpToStack(uint16_t pipeId, PlatformPipe& pipe);
    void queueForClient(std::unique_ptr<Packet> packet);
    void drainPendingWrites(uint16_t pipeId);
    bool writeToClient(uint16_t pipeId, PlatformPipe& pipe, const uint8_t* data, size_t length);
    void setReadSuspended(PlatformPipe& pipe, bool suspended);
    void post(std::unique_ptr<Packet> packet);
    void runSync(const tessel::dispatch::Block& block);
    // Ductway pipes.
    void createNexus();
    int32_t createDuctwayPipe(ZB_HCI_CONNECTION* connection, uint16_t pipeId, pid_t clientPid,
                              uint8_t instanceId[16], uint32_t priority, uint16_t* outMtu, bool unreliable,
                              uint32_t terminus);
    bool pumpDuctwayToStack(uint16_t pipeId, PlatformPipe& pipe);
    bool writeDuctwayToClient(uint16_t pipeId, PlatformPipe& pipe, const uint8_t* data, size_t length);
    void setFlushTimer(PlatformPipe& pipe, bool arm);
    void onFlushTimer(uint16_t pipeId);
    void tearDownDuctway(PlatformPipe& pipe);
    // A value of a pipe read on the pipe queue; T{} for an unknown id.
    template <class T, class Read>
    T pipeValueForTesting(uint16_t pipeId, Read read) {
        T value{};
        runSync([&] {
            if (PlatformPipe* pipe = find(pipeId)) value = read(*pipe);
        });
        return value;
    }

    tessel::dispatch::QueuePtr queue_;
    std::map<uint16_t, std::unique_ptr<PlatformPipe>> pipes_;
    std::map<int, uint16_t> sockets_;
    PipeStackWriter writer_;
    std::unique_ptr<tessel::ductway::Controller> nexus_;
    tessel::ductway::Uuid providerId_{};
    uint64_t txSlotSize_ = 32, rxSlotSize_ = 32;
};

} // namespace kelp
