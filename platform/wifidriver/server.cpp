/*
 * Turns the command line into an environment, then runs a Driver from one poll loop that serves
 * requests, event subscribers and control lines. A pass runs the tick, advances the driver, hands
 * the raised events to the filtered subscribers and then waits, so what a request or control line
 * raises goes out at the top of the next pass, before the wait. Connections live in one map keyed
 * by descriptor, and erasing an entry closes its socket. The helpers return false when a peer must
 * go, and their callers erase it.
 */
#include "platform/wifidriver/server.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "platform/base/unix_socket.h"
#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/protocol.h"

namespace tessel::wifidriver {

bool parseOptions(const std::vector<std::string>& args, ServerOptions* out, std::string* error) {
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        // An option with no value after it fails the k + 1 test and ends in the usage error too. A
        // repeated --fixture overwrites the earlier one, while --interface adds an entry each
        // time.
        if ((a == "--fixture" || a == "--interface") && k + 1 < args.size()) {
            (a == "--fixture" ? out->fixture : out->extraInterfaces.emplace_back()) = args[++k];
        } else {
            *error = "usage: wifidriver [--fixture FILE] [--interface NAME[,MAC]]...";
            return false;
        }
    }
    return true;
}

bool buildEnvironment(const ServerOptions& options, Environment* env, std::string* error) {
    if (!options.fixture.empty()) {
        auto e = loadEnvironment(options.fixture, error);
        if (!e) return false;
        *env = std::move(*e);
    } else {
        *env = defaultEnvironment();
    }
    // Named interfaces stand in for the default environment's, but are added to those a fixture
    // describes.
    if (!options.extraInterfaces.empty() && options.fixture.empty()) env->interfaces.clear();
    for (const auto& entry : options.extraInterfaces) {
        InterfaceConfig c;
        auto comma = entry.find(',');
        c.name = entry.substr(0, comma);
        // At most 15 characters, so that the name and its ending zero fit the 16 bytes a request
        // has for it.
        if (c.name.empty() || c.name.size() > 15) {
            *error = "bad interface name: " + entry;
            return false;
        }
        if (comma != std::string::npos) {
            auto mac = parseMac(entry.substr(comma + 1));
            if (!mac) {
                *error = "bad interface address: " + entry;
                return false;
            }
            c.mac = *mac;
        } else {
            // The last byte comes from the number of interfaces so far: with no fixture, the first
            // name gets 1 and a different second one gets 2.
            c.mac = {0x02, 0x00, 0x00, 0x00, 0x01, uint8_t(env->interfaces.size() + 1)};
        }
        // A name given again, or one the fixture already has, replaces the earlier interface.
        std::erase_if(env->interfaces, [&](const InterfaceConfig& i) { return i.name == c.name; });
        env->interfaces.push_back(c);
    }
    return true;
}

namespace {

// The handler only sets a flag, of a type a signal handler may write; serve() tests it at the top
// of each pass.
volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// One accepted socket. Request and Control connections gather bytes in `in` until a frame or a
// line is whole; Event connections use `filtered` and the pending queue instead, and get no events
// until their filter message has matched.
struct Connection {
    UniqueFd fd;
    enum Kind { Request, Event, Control } kind = Request;
    std::vector<uint8_t> in;
    bool filtered = false;
    // Event messages its socket had no room for yet, oldest first.
    std::deque<Bytes> pending;
    // Kept equal to the summed sizes of the messages in `pending`, so the bound is tested without
    // walking the queue.
    size_t pendingBytes = 0;
};

// What one event subscriber may have waiting beyond its socket's buffer.
// A reader that falls this far behind is stuck: it is closed (it reads the
// end), never left to miss a message unawares.
constexpr size_t kMaxPendingEventBytes = 4 << 20;

// Sends what `c` has waiting, in order, as far as its socket takes it.
// False when the subscriber must go (gone, or stuck past the bound).
bool flushEvents(Connection& c) {
    while (!c.pending.empty()) {
        const Bytes& msg = c.pending.front();
        // Event sockets are of the seqpacket kind: a send takes the whole message or none of it,
        // so no offset into a message is kept.
        ssize_t sent = ::send(c.fd.get(), msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            // No room now: the message stays at the front, and serve() tries again once poll
            // reports the socket writable.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) break;
            return false;
        }
        c.pendingBytes -= msg.size();
        c.pending.pop_front();
    }
    // Tested after sending, so only what the socket would not take counts; exactly 4194304 bytes
    // waiting still passes.
    return c.pendingBytes <= kMaxPendingEventBytes;
}

// Queues one event message for a subscriber and sends what its socket takes.
bool deliverEvent(Connection& c, const Bytes& msg) {
    // Goes behind what already waits, even if the socket has room again, or it would overtake
    // older messages.
    c.pending.push_back(msg);
    c.pendingBytes += msg.size();
    return flushEvents(c);
}

// Takes in one waiting connection of `kind` from `listener`.
void acceptConnection(int listener, Connection::Kind kind, std::map<int, Connection>& conns) {
    UniqueFd fd = net::acceptUnix(listener);
    if (!fd) return;
    int raw = fd.get();
    // A client that stops reading must not stall the driver.
    timeval limit{5, 0};
    // This bounds the blocking answers to request and control clients at five seconds a send;
    // event messages use MSG_DONTWAIT and do not wait at all.
    setsockopt(raw, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    Connection c;
    c.fd = std::move(fd);
    c.kind = kind;
    // The key was read before the move emptied `fd`. The entry owns the descriptor, so the system
    // cannot give out the same number while the key is in the map.
    conns.emplace(raw, std::move(c));
}

// Reads what an event subscriber has sent so far; only the filter message
// (command, vendor, class, subclass) means anything. False when it has gone.
bool readSubscriber(Connection& c) {
    for (;;) {
        uint8_t buf[256];
        ssize_t got = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Having read everything there is means the subscriber is still there; other errors
            // count as gone.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (got == 0) return false;
        // One recv gives one message, so a filter is exactly 16 bytes; messages of another length
        // or command are skipped.
        if (got == 16 && proto::getU32(std::span<const uint8_t>(buf, 16), 0) == kSetEventFilterCommand) {
            std::span<const uint8_t> m(buf, 16);
            // The latest filter counts: one naming another vendor, class or subclass turns
            // delivery off again.
            c.filtered = proto::getU32(m, 4) == kEventVendor && proto::getU32(m, 8) == kEventClass &&
                         proto::getU32(m, 12) == kEventSubclass;
        }
    }
}

// The kernel's filter call is in force when it returns, so an event raised
// by a request sent after it must reach that socket. Before events go out,
// every subscriber that has connected and every filter sent so far is taken
// in, not only those the last poll saw.
void takeInSubscribers(int listener, std::map<int, Connection>& conns) {
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        // The zero timeout ends the loop when nobody is waiting to connect, where a blocking
        // accept would hold up the driver.
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) break;
        acceptConnection(listener, Connection::Event, conns);
    }
    for (auto it = conns.begin(); it != conns.end();) {
        if (it->second.kind == Connection::Event && !readSubscriber(it->second))
            it = conns.erase(it);
        else
            ++it;
    }
}

// Answers every complete frame in `c.in`; false when the peer must go.
bool serveRequests(Driver& driver, Connection& c, double now) {
    for (;;) {
        if (c.in.size() < 4) return true;
        uint32_t len = proto::getU32(c.in, 0);
        if (len > proto::kMaxFrame) return false;
        // With len 10 a frame takes 14 bytes: 12 wait for the next read, and of 20 the last 6 stay
        // as the start of the next frame.
        if (c.in.size() < 4 + size_t(len)) return true;
        auto frame = proto::decodeClientFrame(std::span<const uint8_t>(c.in.data() + 4, len));
        c.in.erase(c.in.begin(), c.in.begin() + 4 + len);
        if (!frame) return false;
        proto::Frame answer;
        answer.request = frame->request;
        switch (frame->opOrStatus) {
        case proto::kOpControl: {
            // The call works on a copy because the incoming segment count is needed afterwards:
            // the answer has as many segments, empty ones if the call failed, so nothing
            // half-written goes out.
            auto segments = frame->segments;
            int32_t status = driver.interfaceControl(frame->command, frame->request, segments, now);
            answer.opOrStatus = uint32_t(status);
            // Copied again after the call, so that changes it makes to the request reach the
            // client.
            answer.request = frame->request;
            if (status == 0) {
                answer.segments = std::move(segments);
                answer.segments.resize(frame->segments.size());
            } else {
                answer.segments.resize(frame->segments.size());
            }
            break;
        }
        case proto::kOpInterfaces: {
            Bytes list;
            for (const auto& a : driver.interfaceAddresses()) {
                Bytes e(proto::kInterfaceEntrySize, 0);
                // Copying at most 15 bytes into the zeroed entry keeps a zero after the name; the
                // family follows at 16 and the link address at 20.
                std::memcpy(e.data(), a.name.data(), std::min<size_t>(a.name.size(), 15));
                proto::putU32(e, 16, uint32_t(a.family));
                std::memcpy(e.data() + 20, a.linkAddress, 6);
                list.insert(list.end(), e.begin(), e.end());
            }
            answer.segments.push_back(std::move(list));
            break;
        }
        case proto::kOpMedia: {
            uint32_t media = 0;
            // The name may fill all 16 bytes with no ending zero, so its length is bounded here.
            std::string name(frame->request.interfaceName, strnlen(frame->request.interfaceName, 16));
            answer.opOrStatus = uint32_t(driver.mediaStatus(name, &media));
            answer.request.value = media;
            break;
        }
        case proto::kOpLinkAddress: {
            MacAddress mac{};
            std::string name(frame->request.interfaceName, strnlen(frame->request.interfaceName, 16));
            answer.opOrStatus = uint32_t(driver.linkAddress(name, &mac));
            answer.segments.emplace_back(mac.begin(), mac.end());
            break;
        }
        default:
            return false;
        }
        auto bytes = proto::encodeDriverFrame(answer);
        if (!net::writeAll(c.fd.get(), bytes.data(), bytes.size())) return false;
    }
}

} // namespace

int serve(Environment env, Tick tick) {
    Driver driver(std::move(env));
    UniqueFd requests = net::listenUnix(proto::requestSocketPath());
    UniqueFd events = net::listenSeqpacket(proto::eventSocketPath());
    UniqueFd control = net::listenUnix(proto::controlSocketPath());
    if (!requests || !events || !control) {
        std::fprintf(stderr, "wifidriver: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a peer that has closed then fails with an error, which drops that connection,
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    const auto start = std::chrono::steady_clock::now();
    auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::map<int, Connection> conns;
    std::printf("wifidriver ready\n");
    // Into a pipe the line would sit in stdio's buffer, and a parent waiting for it would not see
    // it.
    std::fflush(stdout);

    while (!stopRequested) {
        if (tick) tick(driver, now());
        driver.advance(now());
        auto raised = driver.takeEvents();
        if (!raised.empty()) takeInSubscribers(events.get(), conns);
        // A driver loses no completion: what a subscriber's socket cannot
        // take now waits for it, in order.
        for (auto& msg : raised) {
            for (auto it = conns.begin(); it != conns.end();) {
                Connection& c = it->second;
                if (c.kind == Connection::Event && c.filtered && !deliverEvent(c, msg))
                    it = conns.erase(it);
                else
                    ++it;
            }
        }
        // The listeners keep slots 0 to 2, which the loops below rely on; connections start at 3.
        std::vector<pollfd> fds = {{requests.get(), POLLIN, 0}, {events.get(), POLLIN, 0}, {control.get(), POLLIN, 0}};
        // POLLOUT is asked for only while messages wait, as an idle socket is nearly always
        // writable and would wake the loop without end.
        for (auto& [fd, c] : conns) fds.push_back({fd, short(c.pending.empty() ? POLLIN : POLLIN | POLLOUT), 0});
        int timeout = -1;
        // Rounded up, since 0.4 ms cut to 0 would spin until the deadline; one already past gives
        // 0, and with none the wait stays unbounded unless there is a tick.
        if (auto d = driver.nextDeadline()) timeout = std::max(0, int(std::ceil((*d - now()) * 1000)));
        if (tick && (timeout < 0 || timeout > int(kTickInterval * 1000))) timeout = int(kTickInterval * 1000);
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            // A signal ends the wait this way, and the loop condition then sees the stop flag.
            if (errno == EINTR) continue;
            return 1;
        }
        for (int k = 0; k < 3; ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            acceptConnection(fds[k].fd,
                             k == 0 ? Connection::Request : k == 1 ? Connection::Event : Connection::Control, conns);
        }
        for (size_t k = 3; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            auto it = conns.find(fds[k].fd);
            if (it == conns.end()) continue;
            Connection& c = it->second;
            if (c.kind == Connection::Event) {
                // A hangup is read as well, so that the end of the stream is found; with POLLOUT
                // alone there is nothing to read.
                bool keep = !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)) || readSubscriber(c);
                if (keep && (fds[k].revents & POLLOUT)) keep = flushEvents(c);
                if (!keep) conns.erase(it);
                continue;
            }
            uint8_t buf[65536];
            ssize_t got = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            bool keep = got > 0;
            if (keep && c.kind == Connection::Request) {
                c.in.insert(c.in.end(), buf, buf + got);
                keep = serveRequests(driver, c, now());
            } else if (keep && c.kind == Connection::Control) {
                c.in.insert(c.in.end(), buf, buf + got);
                auto nl = std::find(c.in.begin(), c.in.end(), '\n');
                // A control connection carries one command: the first line is answered and the
                // connection closed, and more than 4096 bytes without a newline closes it
                // unanswered.
                if (nl != c.in.end()) {
                    std::string line(c.in.begin(), nl);
                    std::string reply = driver.control(line, now()) + "\n";
                    (void)net::writeAll(c.fd.get(), reply.data(), reply.size());
                    keep = false;
                } else if (c.in.size() > 4096) {
                    keep = false;
                }
            }
            if (!keep) conns.erase(it);
        }
    }
    return 0;
}

} // namespace tessel::wifidriver
