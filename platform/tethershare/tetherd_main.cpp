// tetherd: the stand-in internet-sharing daemon. Serves
// "com.corvex.TetherShare" with the state of platform/tethershare/service.h,
// connects back to each client library's notification endpoint, and
// prints one line per change for whoever started it:
//   tetherd ready | started <client> <interface or -> <mode> <bridge> <nat> |
//   stopped <client> |
//   hosts <current> | state <state> | refused <request code>
//
//   tetherd [--root DIR] [--max-hosts N] [--state 1020..1023] [--ext-name NAME]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include <cerrno>
#include <vector>

#include "platform/base/process.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/tethershare/protocol.h"
#include "platform/tethershare/service.h"

using namespace tessel;
using namespace tessel::tethershare;

namespace {

// The listener, the accepted peers and the endpoint connections are all given this queue, which is
// why the state below has no lock.
dispatch::QueuePtr gQueue;
// Points at the Service in main's frame; set before the listener resumes, since the handlers use
// it without a null check.
Service* gService = nullptr;
// Holds accepted connections alive, keyed by the raw pointer that their event handlers capture.
std::map<hopwire::Connection*, hopwire::ConnectionPtr> gPeers;       // gQueue only
// Outgoing connections by endpoint name, one for each name.
std::map<std::string, hopwire::ConnectionPtr> gEndpoints;            // gQueue only

// Flushes at each line: stdout to a pipe is block buffered, so a parent waiting for "tetherd
// ready" would otherwise see nothing.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Does nothing when the name already has a connection. An error event removes the entry, so the
// next request whose outcome names this endpoint connects afresh.
void connectEndpoint(const std::string& name) {
    if (gEndpoints.count(name)) return;
    auto c = hopwire::Connection::createForService(name, gQueue);
    c->setEventHandler([name](const hopwire::Ref<hopwire::Object>& event) {
        // The library went away or refused us: connect again at its next client.
        if (hopwire::isError(event, hopwire::Error::kConnectionInvalid) ||
            hopwire::isError(event, hopwire::Error::kConnectionInterrupted))
            gEndpoints.erase(name);
    });
    c->resume();
    // The first message connects; the library learns of the endpoint from it.
    c->send(gService->stateNotification());
    gEndpoints.emplace(name, std::move(c));
}

// Prints what a request changed by comparing the clients now with `before`, their started flags
// from ahead of the request. A client started both before and after prints nothing.
void report(const Service::Outcome& outcome, uint64_t code, const std::map<std::string, bool>& before) {
    // A refused request prints this one line and skips the comparison.
    if (outcome.reply->getUInt64(kKeyResponse) != kResponseSuccess) {
        say("refused " + std::to_string(code));
        return;
    }
    for (const auto& [id, c] : gService->clients()) {
        auto was = before.find(id);
        bool wasStarted = was != before.end() && was->second;
        if (c.started && !wasStarted)
            say("started " + id + " " + (c.interfaceName.empty() ? "-" : c.interfaceName) + " " +
                std::to_string(c.opMode) + " " + std::to_string(c.bridgeType) + " " + std::to_string(c.natType));
        if (!c.started && wasStarted) say("stopped " + id);
    }
    // The loop above sees only clients that still exist; this one finds those that were started
    // and have since been dropped altogether.
    for (const auto& [id, started] : before)
        if (started && !gService->clients().count(id)) say("stopped " + id);
    // Printed after each successful request of these kinds, even when the count came out the same.
    if (code == kAddHost || code == kRemoveHost || code == kSetHostCount)
        say("hosts " + std::to_string(gService->currentHosts()));
    if (code == kSetState) say("state " + std::to_string(gService->state()));
}

void handle(hopwire::Connection& connection, const hopwire::Ref<hopwire::Dictionary>& request) {
    // Must be copied before the service handles the request, which changes the very flags that
    // report compares.
    std::map<std::string, bool> before;
    for (const auto& [id, c] : gService->clients()) before[id] = c.started;
    auto outcome = gService->handle(*request, &connection);
    // The reply goes out ahead of any notification this request causes.
    if (request->wantsReply()) connection.send(outcome.reply);
    report(outcome, request->getUInt64(kKeyCode), before);
    // Comes after the service has handled the request, so the first message to a new endpoint
    // already carries the resulting state.
    if (!outcome.connectEndpoint.empty()) connectEndpoint(outcome.connectEndpoint);
    if (outcome.notifyAll)
        for (const auto& [name, c] : gEndpoints) c->send(gService->stateNotification());
}

void accept(const hopwire::ConnectionPtr& connection) {
    // Only the system's own user (or root) shares the device's connection.
    if (connection->peerUid() != ::getuid() && connection->peerUid() != 0) {
        connection->cancel();
        return;
    }
    // The handler captures the raw pointer because a ConnectionPtr stored inside the connection's
    // own handler would keep it alive for good; gPeers holds the reference instead.
    hopwire::Connection* raw = connection.get();
    connection->setEventHandler([raw](const hopwire::Ref<hopwire::Object>& event) {
        // Any event that is not a dictionary is taken as the end of the connection.
        if (auto request = prim::cast<hopwire::Dictionary>(event)) return handle(*raw, request);
        // The count shows whether the closed connection had a client: 3 before and 2 after prints
        // a hosts line, 3 and 3 prints none.
        const size_t before = gService->clients().size();
        gService->connectionClosed(raw);
        if (gService->clients().size() != before) say("hosts " + std::to_string(gService->currentHosts()));
        // Last, because it gives up gPeers' reference to the connection that raw points to.
        gPeers.erase(raw);
    });
    // Stored before resume, so the connection has its owner by the time events arrive.
    gPeers.emplace(raw, connection);
    connection->resume();
}

// Accepts only text that is a number to its end: "" fails on text[0], "12x" because end stops at
// the x, and an overflow through errno, which strtoull sets but never clears.
bool number(const char* text, unsigned long long* out) {
    char* end = nullptr;
    errno = 0;
    *out = std::strtoull(text, &end, 10);
    return text[0] && !*end && errno == 0;
}

int usage() {
    std::fprintf(stderr, "usage: tetherd [--root DIR] [--max-hosts N] [--state 1020..1023] [--ext-name NAME]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    ServiceSettings settings;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Every option takes a value, so a last argument standing alone is an error whatever it
        // is.
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        unsigned long long n = 0;
        if (a == "--root") {
            ::setenv("TESSEL_ROOT", value, 1);
        } else if (a == "--max-hosts") {
            // Checked before the cast, which would turn 4294967296 into 0.
            if (!number(value, &n) || n > UINT32_MAX) return usage();
            settings.maxHosts = static_cast<uint32_t>(n);
        } else if (a == "--state") {
            // Clearing the low two bits maps four consecutive states to the first: with 1020 as
            // the first, 1023 gives 1020 and passes, while 1024 stays 1024 and is refused.
            if (!number(value, &n) || (n & ~3ull) != kStateFirst) return usage();
            settings.state = n;
        } else if (a == "--ext-name") {
            settings.externalName = value;
        } else {
            return usage();
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Done before the queue and the listener exist, as new threads inherit the signal mask of the
    // thread that creates them.
    process::blockStopSignals();

    Service service(settings);
    gService = &service;
    gQueue = dispatch::Queue::create("com.corvex.tetherd");
    int status = 0;
    auto listener = hopwire::Listener::create(kServiceName, gQueue, &status);
    if (!listener) {
        std::fprintf(stderr, "tetherd: cannot serve %s (%d)\n", kServiceName, status);
        return 1;
    }
    listener->setEventHandler([](const hopwire::ListenerEvent& e) {
        if (e.connection) accept(e.connection);
    });
    listener->resume();
    say("tetherd ready");

    process::waitForStop();
    // New peers are cut off first, then the existing connections are dropped.
    listener->cancel();
    // The maps belong to gQueue, so they are emptied there; sync makes main wait for this before
    // `service` goes out of scope.
    gQueue->sync([] {
        for (auto& [raw, c] : gPeers) c->cancel();
        for (auto& [name, c] : gEndpoints) c->cancel();
        gPeers.clear();
        gEndpoints.clear();
    });
    return 0;
}
