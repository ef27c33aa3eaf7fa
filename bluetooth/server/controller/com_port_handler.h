// Serial links of profile services offered to local programs as
// pseudo-terminals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/work_queue.h"

namespace kelp {

struct ComPortTerminal;

class ComPortHandler {
public:
    // Mode 2: write-only, nothing is read from the terminals.
    static constexpr uint8_t kModeWriteOnly = 2;
    // How long one write waits for a terminal that has no room.
    static constexpr int kWriteStallMs = 2000;
    // How long a terminal whose read failed rests before it is read again.
    static constexpr int kReadRetryMs = 100;

    ComPortHandler(uint8_t mode, bool perLinkTerminal, uint32_t readChunkSize, uint32_t ownerValue);
    virtual ~ComPortHandler() = 0;
    ComPortHandler(const ComPortHandler&) = delete;
    ComPortHandler& operator=(const ComPortHandler&) = delete;

    // True when the link has a terminal (a new one, the shared one, or the
    // one it already had).
    bool openPty(uint64_t link);
    // The slave path of the link's terminal; none for an unknown link.
    virtual std::optional<std::string> ttyName(uint64_t link);
    // Hands bytes a local program wrote to the owner for transmission.
    virtual bool deliverToStack(uint64_t link, const uint8_t* bytes, size_t length) = 0;

    // Queues a copy of the bytes for the terminal: into the slave side when
    // toSlave, else into the master side (what local programs read).
    void writeToLink(uint64_t link, const uint8_t* bytes, size_t length, bool toSlave);
    void resumeReading(uint64_t link);
    void closeLinkAsync(uint64_t link);
    void closeAllAsync();

    uint8_t mode() const { return mode_; }
    bool perLinkTerminal() const { return perLinkTerminal_; }
    uint32_t readChunkSize() const { return readChunkSize_; }
    uint32_t ownerValue() const { return ownerValue_; }

protected:
    // Closes every terminal now and waits until no read event or write
    // still refers to this handler. Owners call it first in their
    // destructor, so deliverToStack is never called on a half-destroyed
    // owner; the base destructor calls it again (a no-op by then).
    void shutdownPorts();
    // The master descriptor of a link's terminal, -1 when unknown.
    int masterDescriptor(uint64_t link);

private:
    friend struct ComPortTerminal;

    bool writeOnly() const { return mode_ == kModeWriteOnly; }
    void closeLink(uint64_t link);
    void closeAll();
    void closeTerminal(const std::shared_ptr<ComPortTerminal>& terminal);
    void readTerminal(const std::shared_ptr<ComPortTerminal>& terminal);
    void terminalGone();

    const uint8_t mode_;
    const bool perLinkTerminal_;
    const uint32_t readChunkSize_;
    const uint32_t ownerValue_;
    Mutex mutex_;
    Condition terminalsGone_;
    size_t liveTerminals_ = 0;
    WorkQueue queue_{"ComPortHandler Dispatcher"};
    std::map<uint64_t, std::shared_ptr<ComPortTerminal>> links_;
};

} // namespace kelp
