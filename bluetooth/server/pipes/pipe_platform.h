// The pipe platform: every pipe of the daemon gets a local endpoint a client
// process reads and writes (one end of a local stream socket pair), and the
// platform moves bytes between that endpoint and the protocol stack in both
// directions, with flow control on both sides. A pipe is named by its pipe
// id, the CID of the L2CAP channel that carries it.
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
    // A pipe over a kernel user-space channel. This system has none: the
    // nexus controller cannot be made, so the answer is kNoNexus.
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

    // For tests and benchmarks: the stack side (empty restores the default),
    // the number of pipes, and whether a pipe's reads are suspended.
    void setStackWriterForTesting(const PipeStackWriter* writer);
    size_t pipeCount();
    bool readSuspendedForTesting(uint16_t pipeId);
    // Runs on the pipe queue and waits: everything posted before has run.
    void flushQueueForTesting();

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
    };

    PipePlatform();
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

    tessel::dispatch::QueuePtr queue_;
    std::map<uint16_t, std::unique_ptr<PlatformPipe>> pipes_;
    std::map<int, uint16_t> sockets_;
    PipeStackWriter writer_;
};

} // namespace kelp
