// kelpserv-avrcp-test: a stand-in for the outside media service
// "com.corvex.Kelpserv.avrcp", for tests of kelpd's AVRCP agent.
//
//   kelpserv-avrcp-test [--service NAME] [--replies FILE]
//   kelpserv-avrcp-test --write-seeds DIR
//
// FILE is a property list: a dictionary from a message name to the reply
// it gets, {"kMsgStatus": n, "kMsgArgs": {...}} (a name not listed gets
// status 4 and no arguments), or to the text "drop", which ends the
// client's connection unanswered.
//
// Events on command: a client that sends "TestEmit" with "kEvents" (an
// array of {"kMsgId", "kMsgArgs"} messages) has them sent, one way, to
// every other client; it is answered once they have gone.
//
// Prints "ready" once listening, then "received NAME ARGS" for each
// message other than "TestEmit" ("-" without arguments, else key=value
// in key order). Runs until it is killed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/wire.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace {

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;

// Guards gClients and keeps printed lines whole. gReplies needs no lock: main() sets it before the
// listener is resumed, and the handlers only read it.
std::mutex gMu;
hw::Ref<hw::Dictionary> gReplies = hw::Dictionary::make();
// Weak references, so that this list does not keep an ended connection alive.
std::vector<std::weak_ptr<hw::Connection>> gClients;

// The flush matters when a test reads through a pipe: stdout is then fully buffered, and "ready"
// would otherwise stay in the buffer.
void printLine(const std::string& line) {
    std::lock_guard<std::mutex> g(gMu);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Tries the types one by one and calls itself for array entries, so an array of 7 and true prints
// as "[7,true]". Types not named here, such as doubles, print their own description.
std::string valueText(const hw::Ref<hw::Object>& v) {
    if (auto s = prim::cast<hw::String>(v)) return s->value();
    if (auto i = prim::cast<hw::Int64>(v)) return std::to_string(i->value());
    if (auto u = prim::cast<hw::UInt64>(v)) return std::to_string(u->value());
    if (auto b = prim::cast<hw::Bool>(v)) return b->value() ? "true" : "false";
    if (auto a = prim::cast<hw::Array>(v)) {
        std::string text = "[";
        for (size_t i = 0; i < a->count(); ++i) text += (i ? "," : "") + valueText(a->get(i));
        return text + "]";
    }
    return v ? v->description() : "null";
}

// Missing arguments print "-" and an empty dictionary prints "{}", so a test can tell the two
// apart.
std::string argsText(const hw::Ref<hw::Dictionary>& args) {
    if (!args) return "-";
    std::string text;
    for (const auto& [key, value] : *args) text += (text.empty() ? "" : " ") + key + "=" + valueText(value);
    return text.empty() ? "{}" : text;
}

void emit(hw::Connection* from, const hw::Ref<hw::Array>& events) {
    // The strong references are collected under the lock and used after it is released. No send
    // happens while gMu is held, and no target can be destroyed halfway through.
    std::vector<std::shared_ptr<hw::Connection>> targets;
    {
        std::lock_guard<std::mutex> g(gMu);
        for (auto& w : gClients)
            if (auto c = w.lock(); c && c.get() != from) targets.push_back(c);
    }
    if (!events) return;
    // The events form the outer loop, so each client is sent them in the order of the array.
    // Entries that yield no dictionary are skipped.
    for (size_t i = 0; i < events->count(); ++i)
        if (auto e = events->getDictionary(i))
            for (auto& c : targets) c->send(e);
}

void serve(const hw::ConnectionPtr& connection) {
    {
        std::lock_guard<std::mutex> g(gMu);
        gClients.push_back(connection);
    }
    // The handler belongs to the connection, so capturing the shared pointer would make the
    // connection keep itself alive. The raw pointer avoids that cycle.
    hw::Connection* raw = connection.get();
    connection->setEventHandler([raw](const hw::Ref<hw::Object>& event) {
        auto message = prim::cast<hw::Dictionary>(event);
        // An event that is no dictionary, such as an error object, carries no message to answer.
        if (!message) return;
        const char* idText = message->getString("kMsgId");
        const std::string id = idText != nullptr ? idText : "";
        auto args = message->getDictionary("kMsgArgs");
        if (id == "TestEmit") {
            // The events are sent before the reply, so the sender's synchronous call returns after
            // they have gone. Passing `raw` leaves the sender itself out.
            emit(raw, args ? args->getArray("kEvents") : nullptr);
            if (auto reply = message->createReply()) raw->send(reply);
            return;
        }
        printLine("received " + id + " " + argsText(args));
        auto scripted = gReplies->get(id);
        if (auto text = prim::cast<hw::String>(scripted); text && text->value() == "drop") {
            // Cancelling without a reply lets a test see how the agent copes with a connection
            // that ends in the middle of a request.
            raw->cancel();
            return;
        }
        // A message for which no reply can be made has still been printed above, so a test can
        // check it.
        auto reply = message->createReply();
        if (!reply) return;
        if (auto d = prim::cast<hw::Dictionary>(scripted)) {
            // The top-level entries of the scripted dictionary, such as "kMsgStatus" and
            // "kMsgArgs", are copied into the reply made for this message; the script itself stays
            // unchanged for the next one.
            for (const auto& [key, value] : *d) reply->set(key, value);
        } else {
            reply->setInt64("kMsgStatus", 4);
        }
        raw->send(reply);
    });
    // Resumed last, when the handler is set and the client is listed for emit().
    connection->resume();
}

// Null arguments leave "kMsgArgs" out altogether, as in the "failed" seed.
hw::Ref<hw::Dictionary> reply(int64_t status, const hw::Ref<hw::Dictionary>& args) {
    auto d = hw::Dictionary::make();
    d->setInt64("kMsgStatus", status);
    if (args) d->set("kMsgArgs", args);
    return d;
}

// Writes one frame file per sample message, first replies and then events. It stops at the first
// file that fails and leaves the earlier ones in place.
bool writeSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    hw::wire::Header header;
    header.flags = hw::wire::kIsReply;
    header.replyTo = 1;
    header.serial = 2;
    auto items = hw::array({hw::dict({{"kName", "Music"}, {"kIsFolder", true}, {"kUid", 7}, {"kFolderType", 1}}),
                            hw::dict({{"kName", "Song"}, {"kUid", 8},
                                      {"kAttributes", hw::dict({{"kTitle", "Song"}, {"kArtist", "Band"}})}})});
    auto players = hw::array({hw::dict({{"kName", "Player"}, {"kPlayerId", 1}, {"kIsBrowsable", true}})});
    const struct {
        const char* name;
        hw::Ref<hw::Dictionary> message;
    } seeds[] = {
        {"settings", reply(4, hw::dict({{"kRepeatMode", 2}, {"kShuffleMode", 3}}))},
        {"play_status", reply(4, hw::dict({{"kTrackDuration", 215000.0}, {"kTrackPosition", 1200.5},
                                           {"kPlaybackState", 1}}))},
        {"element_attributes", reply(4, hw::dict({{"kTitle", "Song"}, {"kAlbum", "Album"}, {"kDuration", 180.0},
                                                  {"kQueueIndex", 2}, {"kQueueCount", 9}}))},
        {"folder_items", reply(4, hw::dict({{"kItems", items}}))},
        {"players", reply(4, hw::dict({{"kItems", players}}))},
        {"browsed_player", reply(4, hw::dict({{"kFolders", hw::array({"Music", "Albums"})}, {"kNumItems", 3}}))},
        {"failed", reply(9, nullptr)},
    };
    for (const auto& s : seeds)
        if (!hw::wire::writeFrameFile(dir / s.name, header, *s.message)) return false;
    // A fresh header without the reply flag or a serial to reply to, since events are one-way
    // messages.
    hw::wire::Header event;
    event.serial = 3;
    const struct {
        const char* name;
        hw::Ref<hw::Dictionary> message;
    } events[] = {
        {"event_player", hw::dict({{"kMsgId", "PlayerDidChange"}, {"kMsgArgs", hw::dict({{"kPlayerId", 70000}})}})},
        {"event_settings",
         hw::dict({{"kMsgId", "SettingsDidChange"}, {"kMsgArgs", hw::dict({{"kRepeatMode", 3}, {"kShuffleMode", 2}})}})},
        {"event_track", hw::dict({{"kMsgId", "TrackDidChange"}, {"kMsgArgs", hw::dict({{"kUid", 42}})}})},
    };
    for (const auto& e : events)
        if (!hw::wire::writeFrameFile(dir / e.name, event, *e.message)) return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string service = "com.corvex.Kelpserv.avrcp";
    // Arguments are read as pairs of option and value, hence the step of two. "--write-seeds"
    // returns as soon as it is met, so nothing listens in that mode.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--service") {
            service = argv[i + 1];
        } else if (arg == "--replies") {
            auto r = prim::readPlistFile(argv[i + 1]);
            auto d = r ? prim::cast<hw::Dictionary>(hw::fromPrim(r.value())) : nullptr;
            if (!d) {
                printLine(std::string("error cannot read ") + argv[i + 1]);
                return 1;
            }
            gReplies = d;
        } else if (arg == "--write-seeds") {
            return writeSeeds(argv[i + 1]) ? 0 : 1;
        } else {
            std::fprintf(stderr, "usage: kelpserv-avrcp-test [--service NAME] [--replies FILE]\n");
            return 2;
        }
    }
    auto queue = tessel::dispatch::Queue::create("kelpserv-avrcp");
    auto listener = hw::Listener::create(service, queue);
    if (!listener) {
        printLine("error cannot listen on " + service);
        return 1;
    }
    listener->setEventHandler([](const hw::ListenerEvent& e) {
        if (e.connection) serve(e.connection);
    });
    listener->resume();
    printLine("ready");
    // pause() returns after a handled signal, so it is called in a loop.
    for (;;) ::pause();
}
