#include "bluetooth/server/controller/com_port_handler.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "bluetooth/server/controller/com_port_speed.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kelp {

namespace dispatch = tessel::dispatch;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.ComPort");

constexpr uint32_t kLinkSpeed = 0x300000; // 3,145,728 bit/s
constexpr size_t kNameBufferSize = 256;

// The platform capability that would give the write queues the interactive
// class; it answers false on every platform this daemon runs on.
bool WriteQueuesAreInteractive() { return false; }

bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ComPortHandler::kWriteStallMs);
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        // No room: a reader that went away must not hold the queue for good.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR) return false;
    }
    return true;
}

} // namespace

// One pseudo-terminal. Read events and queued writes hold it; the master
// closes when the last of them lets go.
struct ComPortTerminal {
    explicit ComPortTerminal(ComPortHandler* handler) : owner(handler) {}
    ~ComPortTerminal() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
        owner->terminalGone();
    }

    ComPortHandler* owner;
    int master = -1;
    int slave = -1;
    std::string slavePath;
    std::unique_ptr<WorkQueue> writeQueue;
    dispatch::SourcePtr readSource;
    // Guarded by the handler's mutex, as is the source's suspension.
    bool suspended = false;
    bool closed = false;
    std::vector<uint8_t> buffer;
};

ComPortHandler::ComPortHandler(uint8_t mode, bool perLinkTerminal, uint32_t readChunkSize, uint32_t ownerValue)
    : mode_(mode), perLinkTerminal_(perLinkTerminal), readChunkSize_(readChunkSize), ownerValue_(ownerValue) {
    queue_.create(dispatch::QoS::UserInitiated);
}

ComPortHandler::~ComPortHandler() {
    shutdownPorts();
    queue_.release();
}

void ComPortHandler::shutdownPorts() {
    // Closes already queued run first; nothing is queued by them.
    if (!queue_.isCurrent()) queue_.sync([] {});
    for (;;) {
        {
            MutexGuard guard(mutex_);
            if (links_.empty()) break;
        }
        closeAll();
    }
    MutexGuard guard(mutex_);
    while (liveTerminals_ > 0) terminalsGone_.wait(guard);
}

void ComPortHandler::terminalGone() {
    MutexGuard guard(mutex_);
    --liveTerminals_;
    if (liveTerminals_ == 0) terminalsGone_.broadcast();
}

bool ComPortHandler::openPty(uint64_t link) {
    {
        MutexGuard guard(mutex_);
        if (links_.count(link)) return true;
        if (!links_.empty() && !perLinkTerminal_) {
            links_[link] = links_.begin()->second;
            return true;
        }
    }

    int master = -1;
    int slave = -1;
    char name[kNameBufferSize] = {};
    const int result = ::openpty(&master, &slave, name, nullptr, nullptr);
    kLog.debug("Tried to open PTY with master = %d, slave = %d, name = %s - result was %d", master, slave, name, result);
    if (result != 0) {
        kLog.error("openpty failed with errno %d", errno);
        return false;
    }

    const int flags = ::fcntl(master, F_GETFL);
    if (writeOnly()) kLog.notice("Flags are 0x%08x", unsigned(flags));
    // Non-blocking in every mode: writes wait for room only for a bounded
    // time, and a spurious readable event cannot stall a worker.
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);

    termios raw{};
    if (::tcgetattr(master, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::cfsetspeed(&raw, B230400);
        if (::tcsetattr(master, TCSANOW, &raw) != 0) kLog.error("Failed setting raw mode - errno is %d", errno);
    }
    if (const int refused = SetArbitrarySpeed(master, kLinkSpeed); refused != 0)
        kLog.notice("Arbitrary speed refused for %s - errno is %d", name, refused);

    auto terminal = std::make_shared<ComPortTerminal>(this);
    {
        MutexGuard guard(mutex_);
        ++liveTerminals_;
    }
    terminal->master = master;
    terminal->slave = slave;
    terminal->slavePath.assign(name, strnlen(name, kNameBufferSize - 1));
    if (writeOnly()) {
        kLog.notice("Handler is write-only");
    } else {
        terminal->buffer.resize(readChunkSize_);
        auto source = dispatch::Source::createRead(master, dispatch::Queue::global(dispatch::QoS::Default));
        std::weak_ptr<ComPortTerminal> weak = terminal;
        source->setEventHandler([this, weak] {
            if (auto t = weak.lock()) readTerminal(t);
        });
        // Holds the terminal until the source is done with it; dropping the
        // source here breaks the cycle.
        source->setCancelHandler([terminal] {
            MutexGuard guard(terminal->owner->mutex_);
            terminal->readSource.reset();
        });
        terminal->readSource = source;
    }
    terminal->writeQueue = std::make_unique<WorkQueue>("ComPortHandler WriteDispatcher");
    terminal->writeQueue->create(WriteQueuesAreInteractive() ? dispatch::QoS::UserInteractive : dispatch::QoS::UserInitiated);

    MutexGuard guard(mutex_);
    // Another caller may have opened the link (or the shared terminal)
    // meanwhile: keep theirs, so no terminal is left without a link.
    const bool raced = links_.count(link) || (!perLinkTerminal_ && !links_.empty());
    if (raced) {
        if (!links_.count(link)) links_[link] = links_.begin()->second;
        guard.unlock();
        closeTerminal(terminal);
        return true;
    }
    links_[link] = terminal;
    if (terminal->readSource) {
        terminal->suspended = false;
        terminal->readSource->resume();
    }
    return true;
}

std::optional<std::string> ComPortHandler::ttyName(uint64_t link) {
    MutexGuard guard(mutex_);
    auto it = links_.find(link);
    if (it == links_.end()) return std::nullopt;
    return it->second->slavePath;
}

int ComPortHandler::masterDescriptor(uint64_t link) {
    MutexGuard guard(mutex_);
    auto it = links_.find(link);
    return it == links_.end() ? -1 : it->second->master;
}

void ComPortHandler::writeToLink(uint64_t link, const uint8_t* bytes, size_t length, bool toSlave) {
    MutexGuard guard(mutex_);
    auto it = links_.find(link);
    if (it == links_.end() || !bytes) return;
    std::shared_ptr<ComPortTerminal> terminal = it->second;
    std::vector<uint8_t> copy(bytes, bytes + length);
    terminal->writeQueue->async([terminal, toSlave, copy = std::move(copy)] {
        const int fd = toSlave ? terminal->slave : terminal->master;
        if (fd < 0 || !WriteAll(fd, copy.data(), copy.size()))
            kLog.error("Failed writing to com port - errno is %d", fd < 0 ? EBADF : errno);
    });
}

void ComPortHandler::resumeReading(uint64_t link) {
    MutexGuard guard(mutex_);
    auto it = links_.find(link);
    if (it == links_.end()) {
        kLog.error("No such device, can't read from the tty");
        return;
    }
    ComPortTerminal& t = *it->second;
    if (t.readSource && t.suspended && !t.closed) {
        t.suspended = false;
        t.readSource->resume();
    }
}

void ComPortHandler::readTerminal(const std::shared_ptr<ComPortTerminal>& terminal) {
    uint64_t link = 0;
    {
        MutexGuard guard(mutex_);
        if (terminal->closed || terminal->suspended) return;
        // A shared terminal reads for the lowest link still on it, so it
        // outlives the link that opened it.
        bool found = false;
        for (const auto& [id, t] : links_) {
            if (t == terminal) {
                link = id;
                found = true;
                break;
            }
        }
        if (!found) {
            kLog.error("No such device, can't read from the tty");
            return;
        }
    }

    const ssize_t n = ::read(terminal->master, terminal->buffer.data(), terminal->buffer.size());
    if (n < 1) {
        const int error = n < 0 ? errno : 0;
        if (error == EAGAIN || error == EINTR) return;
        kLog.error("Error reading - errno is %d", error);
        // Rest the terminal instead of failing on every readable event.
        MutexGuard guard(mutex_);
        if (terminal->closed || terminal->suspended) return;
        terminal->suspended = true;
        terminal->readSource->suspend();
        std::weak_ptr<ComPortTerminal> weak = terminal;
        queue_.asyncAfter(kReadRetryMs, [this, weak] {
            auto t = weak.lock();
            if (!t) return;
            MutexGuard g(mutex_);
            if (t->closed || !t->suspended || !t->readSource) return;
            t->suspended = false;
            t->readSource->resume();
        });
        return;
    }

    {
        MutexGuard guard(mutex_);
        if (terminal->closed) return;
        terminal->suspended = true;
        terminal->readSource->suspend();
    }
    if (!deliverToStack(link, terminal->buffer.data(), size_t(n))) kLog.error("Failed to send data to the stack");
}

void ComPortHandler::closeLinkAsync(uint64_t link) {
    queue_.async([this, link] { closeLink(link); });
}

void ComPortHandler::closeAllAsync() {
    queue_.async([this] { closeAll(); });
}

void ComPortHandler::closeLink(uint64_t link) {
    std::shared_ptr<ComPortTerminal> terminal;
    {
        MutexGuard guard(mutex_);
        auto it = links_.find(link);
        if (it == links_.end()) return;
        terminal = it->second;
        links_.erase(it);
        if (!perLinkTerminal_) {
            for (const auto& entry : links_)
                if (entry.second == terminal) return; // still shared
        }
        // Reads from here on end quietly instead of missing the link.
        terminal->closed = true;
    }
    closeTerminal(terminal);
}

void ComPortHandler::closeTerminal(const std::shared_ptr<ComPortTerminal>& terminal) {
    dispatch::SourcePtr source;
    {
        MutexGuard guard(mutex_);
        terminal->closed = true;
        source = terminal->readSource;
        if (source && terminal->suspended) {
            terminal->suspended = false;
            source->resume();
        }
    }
    // Writes already queued still run, so the slave closes behind them; the
    // master once the source is cancelled as well, so no write or read ever
    // meets a descriptor number that has been reused.
    terminal->writeQueue->async([terminal] {
        if (terminal->slave >= 0) ::close(terminal->slave);
        terminal->slave = -1;
    });
    terminal->writeQueue->release();
    if (source) source->cancel();
}

// The links open when the close was asked for: a link opened while the
// close runs (after its caller saw the earlier ones go) stays open.
void ComPortHandler::closeAll() {
    std::vector<uint64_t> links;
    {
        MutexGuard guard(mutex_);
        for (const auto& entry : links_) links.push_back(entry.first);
    }
    for (uint64_t link : links) closeLink(link);
}

} // namespace kelp
