// driftpaird: the stand-in cloud pairing daemon. Serves
// "com.corvex.Kelpserv.cloudpairing" with the account of
// platform/driftpaird/service.h and prints one line per event for whoever
// started it (never key bytes):
//   ready | connected | received NAME | sent EVENT | stored master keys |
//   stored devices N | refused NAME REASON | ignored NAME | started |
//   signin 0|1 | online 0|1 | planted master|devices | error TEXT | done
//
//   driftpaird [--root DIR] [--zone FILE] [--signed-out] [--offline] [--input FILE]
//
// --zone: the account's protected zone, shared with the daemons of the
// account's other devices. What concerns Bluetooth cloud pairing goes to its
// listener (com.corvex.bluetooth.arklet.hopwire) of this root.
//
// Commands, from the lines of FILE (a FIFO a test writes):
//   signin 0|1           the account signs out or in; every client hears it
//   online 0|1           the cloud is lost or reached; every client hears it
//   plant master|devices HEX|-
//                        stores a blob as it is, unchecked ("-": none)
//   quit
// Without --input it serves until SIGTERM or SIGINT, or until its root is
// gone.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/process.h"
#include "platform/dispatch/dispatch.h"
#include "platform/driftpaird/service.h"
#include "platform/hopwire/hopwire.h"
#include "platform/warden/warden.h"

using namespace tessel;
using namespace tessel::driftpaird;

namespace {

dispatch::QueuePtr gQueue;
Service* gService = nullptr;
std::map<hopwire::Connection*, hopwire::ConnectionPtr> gPeers; // gQueue only
std::mutex gOutput;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOutput);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

hopwire::ConnectionPtr gCloudPairing; // gQueue only

// To Bluetooth cloud pairing's listener: connected at the first message,
// again after it went away.
void toCloudPairing(const hopwire::Ref<hopwire::Dictionary>& event) {
    if (!gCloudPairing) {
        gCloudPairing = hopwire::Connection::createForService(kCloudPairingListener, gQueue);
        if (!gCloudPairing) return say("error cloud pairing listener");
        hopwire::Connection* raw = gCloudPairing.get();
        gCloudPairing->setEventHandler([raw](const hopwire::Ref<hopwire::Object>& e) {
            auto error = prim::cast<hopwire::Error>(e);
            if (error && error->code() == hopwire::Error::kConnectionInvalid && gCloudPairing.get() == raw)
                gCloudPairing.reset();
        });
        gCloudPairing->resume();
    }
    gCloudPairing->send(event);
}

// Whether Bluetooth cloud pairing's listener is checked in (kelpd runs its
// cloud pairing).
bool cloudPairingListens() { return warden::lookUp(kCloudPairingListener) == warden::kSuccess; }

// An event for the accessory client goes to Bluetooth cloud pairing's
// listener, which hands it to the client; only without the listener (a
// client on its own) does it go back over the client's connection, or to
// every client for a change of state (`connection` null).
void answer(hopwire::Connection* connection, const hopwire::Ref<hopwire::Dictionary>& event) {
    if (auto form = Service::listenerForm(*event); form && cloudPairingListens()) return toCloudPairing(form);
    if (connection) {
        connection->send(event);
        return;
    }
    for (const auto& [raw, c] : gPeers) c->send(event);
}

void handle(hopwire::Connection& connection, const hopwire::Dictionary& message) {
    auto outcome = gService->handle(message);
    // The lines go out before the events, so that a test that sees an event
    // arrive has already been told of it.
    for (const auto& line : outcome.lines) say(line);
    for (const auto& event : outcome.events) answer(&connection, event);
    for (const auto& event : outcome.cloudPairing) toCloudPairing(event);
}

void broadcast(const hopwire::Ref<hopwire::Dictionary>& event) { answer(nullptr, event); }

void accept(const hopwire::ConnectionPtr& connection) {
    // Only the system's own user (or root) reaches the account's keys.
    if (connection->peerUid() != ::getuid() && connection->peerUid() != 0) {
        say("refused peer " + std::to_string(connection->peerUid()));
        connection->cancel();
        return;
    }
    hopwire::Connection* raw = connection.get();
    connection->setEventHandler([raw](const hopwire::Ref<hopwire::Object>& event) {
        if (auto message = prim::cast<hopwire::Dictionary>(event)) return handle(*raw, *message);
        gPeers.erase(raw);
    });
    gPeers.emplace(raw, connection);
    connection->resume();
    say("connected");
}

std::optional<std::vector<uint8_t>> parseHex(std::string_view text, bool* ok) {
    *ok = true;
    if (text == "-") return std::nullopt;
    std::vector<uint8_t> bytes;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2) *ok = false;
    for (size_t i = 0; *ok && i + 1 < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) *ok = false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const size_t end = line.find_first_of(" \t\r");
        out.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return out;
}

// False for "quit".
bool command(std::string_view line) {
    const auto w = words(line);
    if (w.empty() || w[0].front() == '#') return true;
    if (w[0] == "quit") return false;
    gQueue->sync([&] {
        if ((w[0] == "signin" || w[0] == "online") && w.size() == 2 && (w[1] == "0" || w[1] == "1")) {
            const bool on = w[1] == "1";
            auto event = w[0] == "signin" ? gService->setSignedIn(on) : gService->setOnline(on);
            say(std::string(w[0]) + " " + std::string(w[1]));
            broadcast(event);
        } else if (w[0] == "plant" && w.size() == 3 && (w[1] == "master" || w[1] == "devices")) {
            bool ok = false;
            auto blob = parseHex(w[2], &ok);
            if (!ok) return say("error plant: not hex");
            const bool stored =
                w[1] == "master" ? gService->plantMasterKeyBlob(blob) : gService->plantDeviceInfoBlob(blob);
            say(stored ? "planted " + std::string(w[1]) : "error plant: store");
        } else {
            say("error unknown command " + std::string(line));
        }
    });
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: driftpaird [--root DIR] [--zone FILE] [--signed-out] [--offline] [--input FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    std::string input, zone;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--signed-out") {
            settings.signedIn = false;
        } else if (a == "--offline") {
            settings.online = false;
        } else if (a == "--zone" && i + 1 < argc) {
            zone = argv[++i];
        } else if ((a == "--root" || a == "--input") && i + 1 < argc) {
            if (a == "--root")
                ::setenv("TESSEL_ROOT", argv[++i], 1);
            else
                input = argv[++i];
        } else {
            return usage();
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    process::blockStopSignals();

    Service service(Service::defaultStorePath(), settings, zone);
    gService = &service;
    gQueue = dispatch::Queue::create("com.corvex.driftpaird");
    int status = 0;
    auto listener = hopwire::Listener::create(kServiceName, gQueue, &status);
    if (!listener) {
        std::fprintf(stderr, "driftpaird: cannot serve %s (%d)\n", kServiceName, status);
        return 1;
    }
    listener->setEventHandler([](const hopwire::ListenerEvent& e) {
        if (e.connection) accept(e.connection);
    });
    listener->resume();
    say("ready");

    if (!input.empty()) {
        std::ifstream file(input);
        if (!file) say("error cannot read " + input);
        for (std::string line; file && std::getline(file, line);)
            if (!command(line)) break;
    } else {
        process::waitForStop();
    }
    listener->cancel();
    gQueue->sync([] {
        for (auto& [raw, c] : gPeers) c->cancel();
        gPeers.clear();
        if (gCloudPairing) gCloudPairing->cancel();
        gCloudPairing.reset();
    });
    say("done");
    return 0;
}
