// The port space of this process: name table, rights, notifications and
// the dead-name watcher. Private to platform/mach.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/mach/internal.h"

namespace tessel::mach::detail {

// One name. The atomics are what the lock-free send path reads; everything
// else is guarded by Space::mu.
struct Slot {
    std::atomic<PortName> name{0};  // 0 while free
    std::atomic<uint32_t> type{0};  // kPortType* bits
    std::atomic<int> sendFd{-1};    // the socket a send or send-once right writes to
    std::atomic<int> loopbackFd{-1}; // receive right: the sending end of its loopback

    uint32_t index = 0;
    uint8_t generation = 0;
    uint32_t refs = 0;            // send or dead-name user references
    bool sendIsLoopback = false;  // the send right is the receive right's own loopback
    // Which socket sendFd and loopbackFd hold (newConnectionSerial()), so
    // that a reply channel is known to answer for one destination connection.
    uint64_t sendSerial = 0, loopbackSerial = 0;
    // Its identity (a key of Space::byPortId while the name is the one
    // registered for it).
    uint64_t portId = 0;
    pid_t portOwner = 0;
    std::shared_ptr<Receiver> receiver;
    // A send-once right on a reply channel: the channel (sendFd is its
    // descriptor) and the right's token.
    ChannelEndPtr channel;
    uint64_t replyToken = 0;
    UniqueFd watchFd; // the watcher's own descriptor of the channel, while watched
    // Dead-name request: a send-once right to the notify port.
    bool deadRequested = false;
    SendOnceTarget deadTarget;
    uint64_t watchId = 0; // registration with the watcher, 0 when none
    std::vector<std::pair<uint64_t, std::function<void()>>> deathCallbacks;
};

using Callbacks = std::vector<std::function<void()>>;

// A number no socket of this process had before (never 0).
uint64_t newConnectionSerial();

class Space {
public:
    static Space& instance();

    std::mutex mu;

    // Lock-free: the slot that `name` names right now, or null.
    Slot* find(PortName name) const;

    // Under mu.
    Slot* allocateLocked(); // not yet visible: publishLocked() makes it so
    PortName publishLocked(Slot* slot, uint32_t type);
    void releaseIfEmptyLocked(Slot* slot);
    bool hasRoomLocked(size_t names) const;
    size_t usedLocked() const { return used_; }

    // Closes a descriptor that the lock-free path may be using.
    void closePublishedLocked(int fd);
    void drainDeferredLocked();
    std::atomic<int> inflight{0}; // senders between reading a published descriptor and done with it

    // Rights. The caller holds mu; callbacks to run after unlocking are
    // appended to `after`.
    void refreshLocked(Slot* slot, Callbacks& after);       // a hung-up send right becomes dead
    void markDeadLocked(Slot* slot, Callbacks& after);
    // Drops the send or send-once right. `notifyDeleted`: it is destroyed,
    // not used or moved on (a dead-name request gets port-deleted, and a
    // send-once right on a reply channel tells its port).
    void dropSendLocked(Slot* slot, bool notifyDeleted);
    void destroyReceiveLocked(Slot* slot);
    void destroyNameLocked(Slot* slot);
    // A send right under identity `key` (see sendRightKey): a right the
    // space already names adds a reference, and one into our own port
    // joins its receive right's name, once the kernel shows it is one.
    PortName insertSendLocked(UniqueFd fd, PortKey key);
    PortName insertSendOnceLocked(SendOnceTarget right, uint64_t portId);
    // The first send right of receive right `slot`: the loopback's sending end.
    void addLoopbackSendLocked(Slot* slot);
    // A receive right; our send right into the same port, when the kernel
    // shows we hold one, joins it.
    PortName insertReceiveLocked(std::shared_ptr<Receiver> receiver, UniqueFd loopbackSend);
    // A send-once right to `notify` for a notification request.
    KernReturn makeNotifyTargetLocked(PortName notify, Disposition disposition, SendOnceTarget* target);

    std::map<PortKey, PortName> byPortId; // send and receive rights (never send-once)
    void forgetKeyLocked(Slot* slot);      // its identity no longer names it

    // Dead-name watcher.
    void watchLocked(Slot* slot);
    void unwatchLocked(Slot* slot);

    uint64_t nextCallbackId = 1;

private:
    Space();
    // The receive right of ours that a send right on `fd` under `key` leads into, if any.
    Slot* ownReceiverLocked(PortKey key, int fd);
    void watchLoop();

    static constexpr uint32_t kChunkBits = 8;
    static constexpr uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr uint32_t kChunkCount = 256; // 65535 names
    std::atomic<Slot*> chunks_[kChunkCount] = {};
    std::vector<uint32_t> free_; // FIFO order via head index
    size_t freeHead_ = 0;
    uint32_t nextIndex_ = 1;
    size_t used_ = 0;
    std::vector<int> deferred_;
    int inertFd_ = -1;

    int watchEpfd_ = -1;
    bool watcherStarted_ = false;
    std::unordered_map<uint64_t, PortName> watches_;
    uint64_t nextWatchId_ = 1;
};

// The port space's log handle.
void logDebug(const char* what, long value);

} // namespace tessel::mach::detail
