// kelpserv-pbap-test: a stand-in for the outside phone-book service
// "com.corvex.Kelpserv.pbap", for tests of kelpd's PBAP agent.
//
//   kelpserv-pbap-test [--service NAME] --history FILE
//   kelpserv-pbap-test --write-seeds DIR
//
// FILE is a property list: a dictionary from a list's "kArgType" text to
// an array of entries (dictionaries with "kLegacyIdentifier", "kCallerId",
// "kStatus", "kDate" as seconds since 1970, "kLabel",
// "kProviderIdentifier"; each may be left out). Two further keys shape the
// answers: "sizeOverride" (the "kValue" of every "GetSize" reply) and
// "dropOn" (a message name whose arrival ends the client's connection
// unanswered). Each client's "Open" chooses its list and window.
//
// Prints "ready" once listening, then "received NAME ARGS" for each
// message ("-" without arguments, else the values separated by blanks).
// Runs until it is killed. --write-seeds writes the fuzz seeds of the
// replies it sends.
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/wire.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace {

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;

constexpr double kSecondsFrom1970To2001 = 978307200.0;

std::mutex gPrintMu;

void printLine(const std::string& line) {
    std::lock_guard<std::mutex> g(gPrintMu);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

prim::Ref<prim::Dictionary> gHistory = prim::dict({});

struct Window {
    std::string kind;
    uint64_t offset = 0;
    uint64_t count = 0;
};

uint64_t windowSize(const Window& w) {
    auto list = gHistory->getArray(w.kind);
    const uint64_t total = list ? list->size() : 0;
    if (w.offset >= total) return 0;
    return std::min<uint64_t>(total - w.offset, w.count);
}

// The reply fields of one history entry.
void fillEntry(hw::Dictionary& reply, const prim::Dictionary& entry) {
    if (auto id = entry.getInt("kLegacyIdentifier")) reply.setUInt64("kLegacyIdentifier", static_cast<uint64_t>(*id));
    for (const char* key : {"kCallerId", "kStatus", "kLabel", "kProviderIdentifier"})
        if (auto s = entry.getString(key)) reply.setString(key, *s);
    if (auto date = entry.getDouble("kDate")) reply.set("kDate", hw::Date::make(*date - kSecondsFrom1970To2001));
}

std::string argsText(const hw::Ref<hw::Dictionary>& args) {
    if (!args) return "-";
    std::string text;
    for (const char* key : {"kArgType", "kArgOffset", "kArgCount", "kArgIndex"}) {
        auto v = args->get(key);
        if (!v) continue;
        if (!text.empty()) text += " ";
        const char* s = args->getString(key);
        text += s != nullptr ? std::string(s) : std::to_string(args->getUInt64(key));
    }
    return text;
}

void serve(const hw::ConnectionPtr& connection) {
    auto window = std::make_shared<Window>();
    hw::Connection* raw = connection.get();
    connection->setEventHandler([raw, window](const hw::Ref<hw::Object>& event) {
        auto message = prim::cast<hw::Dictionary>(event);
        if (!message) return;
        const char* idText = message->getString("kMsgId");
        const std::string id = idText != nullptr ? idText : "";
        auto args = message->getDictionary("kMsgArgs");
        printLine("received " + id + " " + argsText(args));
        if (auto drop = gHistory->getString("dropOn"); drop && *drop == id) {
            raw->cancel();
            return;
        }
        if (id == "Open") {
            if (args) {
                const char* kind = args->getString("kArgType");
                window->kind = kind != nullptr ? kind : "";
                window->offset = args->getUInt64("kArgOffset");
                window->count = args->getUInt64("kArgCount");
            }
            return;
        }
        auto reply = message->createReply();
        if (!reply) return;
        if (id == "GetSize") {
            auto size = gHistory->getInt("sizeOverride");
            reply->setUInt64("kValue", size ? static_cast<uint64_t>(*size) : windowSize(*window));
        } else if (id == "GetRecentCall") {
            const uint64_t index = args ? args->getUInt64("kArgIndex") : 0;
            auto list = gHistory->getArray(window->kind);
            if (list && index < windowSize(*window))
                if (auto entry = prim::cast<prim::Dictionary>(list->at(window->offset + index)))
                    fillEntry(*reply, *entry);
        }
        raw->send(reply);
    });
    connection->resume();
}

bool writeSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto full = hw::Dictionary::make();
    full->setUInt64("kLegacyIdentifier", 42);
    full->setString("kCallerId", "+14085551234");
    full->setString("kStatus", "Outgoing");
    full->set("kDate", hw::Date::make(1.7e9 - kSecondsFrom1970To2001));
    full->setString("kLabel", "mobile");
    full->setString("kProviderIdentifier", "com.corvex.telephonyutilities.callprovider.Telephony");
    auto partial = hw::Dictionary::make();
    partial->setString("kCallerId", "5551000");
    partial->setString("kStatus", "Missed");
    auto size = hw::Dictionary::make();
    size->setUInt64("kValue", 3);
    auto huge = hw::Dictionary::make();
    huge->setUInt64("kValue", 0x100000005ull);
    hw::wire::Header header;
    header.flags = hw::wire::kIsReply;
    header.replyTo = 1;
    header.serial = 2;
    return hw::wire::writeFrameFile(dir / "recent_call_full", header, *full) &&
           hw::wire::writeFrameFile(dir / "recent_call_partial", header, *partial) &&
           hw::wire::writeFrameFile(dir / "size", header, *size) &&
           hw::wire::writeFrameFile(dir / "size_over_32_bits", header, *huge);
}

} // namespace

int main(int argc, char** argv) {
    std::string service = "com.corvex.Kelpserv.pbap";
    std::string history;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--service") {
            service = argv[i + 1];
        } else if (arg == "--history") {
            history = argv[i + 1];
        } else if (arg == "--write-seeds") {
            return writeSeeds(argv[i + 1]) ? 0 : 1;
        } else {
            std::fprintf(stderr, "usage: kelpserv-pbap-test [--service NAME] --history FILE\n");
            return 2;
        }
    }
    if (!history.empty()) {
        auto r = prim::readPlistFile(history);
        auto d = r ? prim::cast<prim::Dictionary>(r.value()) : nullptr;
        if (!d) {
            printLine("error cannot read " + history);
            return 1;
        }
        gHistory = d;
    }
    auto queue = tessel::dispatch::Queue::create("kelpserv-pbap");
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
    for (;;) ::pause();
}
