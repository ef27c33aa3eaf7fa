// kelpserv-map-test: a stand-in for the outside message service
// "com.corvex.Kelpserv.map", for tests of kelpd's message agent.
//
//   kelpserv-map-test [--service NAME]      (its script on standard input)
//   kelpserv-map-test --write-seeds DIR
//
// The script is read line by line; fields are separated by tabs, and a
// field of a single "~" leaves its key out:
//
//   wait NAME [COUNT]       until NAME has been received COUNT times (1)
//   wait-file PATH          until PATH exists (the test's "send it now")
//   added ID DATE SENDER TITLE BODY
//                           "MessageAdded" to every client: "kHandle" ID,
//                           "kDate" DATE seconds since 1970 (a number),
//                           "kSender", "kTitle", "kBody"
//   added-raw KEY TYPE VALUE ...
//                           "MessageAdded" with the arguments as given, TYPE
//                           string, int, date (seconds since 1970) or data
//   updated ID BODY         "MessageUpdated"
//   event NAME              an event of that name without arguments
//   drop                    ends every client connection (the clients see
//                           the service go away)
//
// Prints "ready" once listening, "received NAME" for each message, "sent
// NAME N" after an event went to N clients and "dropped N". After the
// script it serves on until it is killed. --write-seeds writes the fuzz
// seeds of the events it sends.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/wire.h"
#include "platform/primlib/values.h"

namespace {

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;

constexpr double kSecondsFrom1970To2001 = 978307200.0;

std::mutex gMu;
std::condition_variable gChanged;
std::map<std::string, int> gReceived;
std::vector<hw::ConnectionPtr> gClients;

void printLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return out;
        at = tab + 1;
    }
}

void serve(const hw::ConnectionPtr& connection) {
    connection->setEventHandler([](const hw::Ref<hw::Object>& event) {
        auto message = prim::cast<hw::Dictionary>(event);
        if (!message) return;
        const char* id = message->getString("kMsgId");
        const std::string name = id != nullptr ? id : "";
        {
            std::lock_guard<std::mutex> g(gMu);
            gReceived[name]++;
        }
        printLine("received " + name);
        gChanged.notify_all();
    });
    connection->resume();
    std::lock_guard<std::mutex> g(gMu);
    gClients.push_back(connection);
}

void setString(hw::Dictionary& d, const char* key, const std::string& value) {
    if (value != "~") d.setString(key, value);
}

hw::Ref<hw::Dictionary> addedArguments(const std::vector<std::string>& f) {
    auto args = hw::Dictionary::make();
    setString(*args, "kHandle", f.size() > 1 ? f[1] : "~");
    if (f.size() > 2 && f[2] != "~") args->set("kDate", hw::Date::make(std::stod(f[2]) - kSecondsFrom1970To2001));
    setString(*args, "kSender", f.size() > 3 ? f[3] : "~");
    setString(*args, "kTitle", f.size() > 4 ? f[4] : "~");
    setString(*args, "kBody", f.size() > 5 ? f[5] : "~");
    return args;
}

hw::Ref<hw::Dictionary> rawArguments(const std::vector<std::string>& f) {
    auto args = hw::Dictionary::make();
    for (size_t i = 1; i + 2 < f.size(); i += 3) {
        const std::string& key = f[i];
        const std::string& type = f[i + 1];
        const std::string& value = f[i + 2];
        if (type == "string")
            args->setString(key, value);
        else if (type == "int")
            args->setInt64(key, std::stoll(value));
        else if (type == "date")
            args->set(key, hw::Date::make(std::stod(value) - kSecondsFrom1970To2001));
        else if (type == "data")
            args->set(key, hw::Data::make(std::vector<uint8_t>(value.begin(), value.end())));
    }
    return args;
}

void sendEvent(const std::string& name, const hw::Ref<hw::Dictionary>& args) {
    auto message = hw::Dictionary::make();
    message->setString("kMsgId", name);
    if (args) message->set("kMsgArgs", args);
    std::vector<hw::ConnectionPtr> clients;
    {
        std::lock_guard<std::mutex> g(gMu);
        clients = gClients;
    }
    for (const auto& c : clients) c->send(message);
    printLine("sent " + name + " " + std::to_string(clients.size()));
}

void runScript() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> f = fields(line);
        const std::string& op = f[0];
        if (op == "wait" && f.size() >= 2) {
            const int count = f.size() >= 3 ? std::stoi(f[2]) : 1;
            std::unique_lock<std::mutex> g(gMu);
            gChanged.wait(g, [&] { return gReceived[f[1]] >= count; });
        } else if (op == "wait-file" && f.size() == 2) {
            while (!std::filesystem::exists(f[1])) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (op == "added") {
            sendEvent("MessageAdded", addedArguments(f));
        } else if (op == "added-raw") {
            sendEvent("MessageAdded", rawArguments(f));
        } else if (op == "updated" && f.size() == 3) {
            auto args = hw::Dictionary::make();
            setString(*args, "kHandle", f[1]);
            setString(*args, "kBody", f[2]);
            sendEvent("MessageUpdated", args);
        } else if (op == "event" && f.size() == 2) {
            sendEvent(f[1], nullptr);
        } else if (op == "drop") {
            std::vector<hw::ConnectionPtr> clients;
            {
                std::lock_guard<std::mutex> g(gMu);
                clients.swap(gClients);
            }
            for (const auto& c : clients) c->cancel();
            printLine("dropped " + std::to_string(clients.size()));
        } else if (!op.empty()) {
            printLine("error unknown line " + line);
        }
    }
}

bool writeSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    hw::wire::Header header;
    header.serial = 1;
    const auto event = [](const std::string& name, const hw::Ref<hw::Dictionary>& args) {
        auto message = hw::Dictionary::make();
        message->setString("kMsgId", name);
        if (args) message->set("kMsgArgs", args);
        return message;
    };
    const auto full =
        addedArguments({"added", "svc-1", "1700000000.5", "Ann Smith", "Hi", "See you at 6 & bring <cake>"});
    const auto partial = addedArguments({"added", "svc-2", "~", "~", "~", "~"});
    const auto wrong =
        rawArguments({"added-raw", "kDate", "string", "today", "kSender", "int", "5", "kBody", "data", "xyz"});
    auto updated = hw::Dictionary::make();
    updated->setString("kHandle", "svc-1");
    updated->setString("kBody", "changed");
    return hw::wire::writeFrameFile(dir / "added_full", header, *event("MessageAdded", full)) &&
           hw::wire::writeFrameFile(dir / "added_partial", header, *event("MessageAdded", partial)) &&
           hw::wire::writeFrameFile(dir / "added_wrong_types", header, *event("MessageAdded", wrong)) &&
           hw::wire::writeFrameFile(dir / "updated", header, *event("MessageUpdated", updated)) &&
           hw::wire::writeFrameFile(dir / "other", header, *event("Other", nullptr));
}

} // namespace

int main(int argc, char** argv) {
    std::string service = "com.corvex.Kelpserv.map";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--service") {
            service = argv[i + 1];
        } else if (arg == "--write-seeds") {
            return writeSeeds(argv[i + 1]) ? 0 : 1;
        } else {
            std::fprintf(stderr, "usage: kelpserv-map-test [--service NAME]\n");
            return 2;
        }
    }
    auto queue = tessel::dispatch::Queue::create("kelpserv-map");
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
    runScript();
    for (;;) ::pause();
}
