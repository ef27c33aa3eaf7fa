// ductway_test_peer COMMAND-FILE: the client side of a Ductway instance for
// tests (see test_peer.h for its commands).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ductway/ductway.h"
#include "platform/ductway/test_peer.h"

namespace {

using tessel::ductway::Channel;
namespace peer = tessel::ductway::test_peer;

// Milliseconds. This bounds one poll, not a whole command, so a transfer that keeps moving may
// take longer.
constexpr int kWaitMs = 60000;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Standard output into a pipe is buffered in blocks; without the flush the driver would wait
    // for an answer still held here.
    std::fflush(stdout);
}

// Waits until the channel's descriptor shows `events`; false after a minute.
bool waitFor(Channel& channel, short events) {
    pollfd p{channel.descriptor(), events, 0};
    // A positive result may also mean only POLLERR or POLLHUP, so callers look at the ring or at
    // peerGone again afterwards.
    return ::poll(&p, 1, kWaitMs) > 0;
}

// Fills and syncs transmit slots with `data`; false when the provider went
// away or stopped taking slots.
bool sendBytes(Channel& channel, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        if (channel.peerGone()) return false;
        uint8_t* slot = channel.txRing().nextFreeSlot();
        if (slot == nullptr) {
            // With automatic sync off, the provider has not seen the slots committed so far.
            // Waiting without this sync could last until the time-out, as it would have nothing to
            // consume and give back.
            channel.sync(Channel::Direction::Transmit);
            if (!waitFor(channel, POLLOUT)) return false;
            continue;
        }
        // With 2048-byte slots, 5000 bytes go out as 2048, 2048 and 904.
        const size_t n = std::min<size_t>(data.size() - done, channel.txRing().slotBufferSize());
        std::memcpy(slot, data.data() + done, n);
        channel.txRing().commitSlot(uint32_t(n));
        done += n;
    }
    channel.sync(Channel::Direction::Transmit);
    return true;
}

// Takes up to `wanted` bytes of whole slots; a slot is taken whole.
bool receiveBytes(Channel& channel, size_t wanted, std::string* out) {
    // May end past the target, because slots are not split: asking for 3000 bytes from full
    // 2048-byte slots yields 4096.
    while (out->size() < wanted) {
        uint32_t length = 0;
        const uint8_t* slot = channel.rxRing().filledSlot(0, &length);
        if (slot == nullptr) {
            // Asked only when no filled slot is found, so slots still readable are taken before
            // the provider's leaving ends the transfer.
            if (channel.peerGone()) return false;
            if (!waitFor(channel, POLLIN)) return false;
            continue;
        }
        // Copied before the slot is consumed and synced, since the provider may refill it from
        // then on.
        out->append(reinterpret_cast<const char*>(slot), length);
        channel.rxRing().consume(1);
        channel.sync(Channel::Direction::Receive);
    }
    return true;
}

} // namespace

// Exits with 2 for bad arguments, an unreadable command file or a bad id, 1 when the channel
// cannot be opened, and 0 after exit or the end of the commands.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ductway_test_peer COMMAND-FILE\n");
        return 2;
    }
    // Opening a FIFO for reading blocks here until a writer opens it.
    FILE* commands = std::fopen(argv[1], "r");
    if (commands == nullptr) {
        std::perror("ductway_test_peer");
        return 2;
    }
    char line[256];
    if (std::fgets(line, sizeof line, commands) == nullptr) return 2;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto instance = tessel::ductway::parseUuid(text);
    if (!instance) {
        say("open failed bad id");
        return 2;
    }
    tessel::ductway::ChannelAttributes attributes;
    attributes.set(tessel::ductway::ChannelAttribute::NoAutoSync, 1);
    int error = 0;
    std::unique_ptr<Channel> channel = Channel::open(*instance, tessel::ductway::kClientPort, attributes, &error);
    if (!channel) {
        say("open failed " + std::to_string(error));
        return 1;
    }
    say("opened");

    uint64_t sendOffset = 0, receiveOffset = 0;
    // A FIFO reports end of file once its last writer has closed it, so the driver must keep it
    // open between commands.
    while (std::fgets(line, sizeof line, commands) != nullptr) {
        char verb[32] = {};
        unsigned long long count = 0;
        // A missing number leaves count at 0, so a bare send answers "sent 0". The width 31 leaves
        // room for the terminator in verb.
        if (std::sscanf(line, "%31s %llu", verb, &count) < 1) continue;
        const std::string command(verb);
        if (command == "exit") break;
        if (command == "close") {
            channel.reset();
            say("closed");
            continue;
        }
        if (!channel) {
            say("no channel");
            continue;
        }
        if (command == "send") {
            const bool ok = sendBytes(*channel, peer::pattern(sendOffset, size_t(count)));
            sendOffset += count;
            say(ok ? "sent " + std::to_string(count) : "send failed");
        } else if (command == "recv") {
            std::string got;
            const bool ok = receiveBytes(*channel, size_t(count), &got);
            const std::string expected = peer::pattern(receiveOffset, got.size());
            // Advances by what arrived, not by what was asked, so the next recv compares from the
            // right place in the pattern.
            receiveOffset += got.size();
            if (!ok || got.size() != count) {
                say("received " + std::to_string(got.size()) + " short");
            } else {
                // The position reported counts from the start of this command's bytes, not of the
                // stream: a wrong fourth byte gives "bad at 3".
                const auto bad = std::mismatch(got.begin(), got.end(), expected.begin());
                say(bad.first == got.end() ? "received " + std::to_string(count) + " ok"
                                           : "received " + std::to_string(count) + " bad at " +
                                                 std::to_string(bad.first - got.begin()));
            }
        } else if (command == "echo") {
            size_t echoed = 0;
            bool ok = true;
            while (ok && echoed < count) {
                std::string got;
                // Asking for 1 byte returns as soon as a slot with data has been taken, so data
                // goes back slot by slot. The total can exceed the count, and the pattern offsets
                // stay untouched.
                ok = receiveBytes(*channel, 1, &got) && sendBytes(*channel, got);
                echoed += got.size();
            }
            say(ok ? "echoed " + std::to_string(echoed) : "echo failed");
        } else if (command == "break") {
            tessel::ductway::breakRingForTesting(*channel);
            say("broken");
        } else if (command == "waitgone") {
            while (!channel->peerGone()) {
                // Readable once the provider has gone; data still waiting is
                // left where it is.
                if (!waitFor(*channel, POLLIN)) break;
                // Filled slots keep the descriptor readable, so they are consumed and dropped;
                // otherwise the loop would spin on them instead of sleeping until the provider
                // goes.
                if (channel->rxRing().availableSlotCount() > 0 && !channel->peerGone()) {
                    channel->rxRing().consume(channel->rxRing().availableSlotCount());
                    channel->sync(Channel::Direction::Receive);
                }
            }
            say(channel->peerGone() ? "gone" : "still there");
        }
    }
    return 0;
}
