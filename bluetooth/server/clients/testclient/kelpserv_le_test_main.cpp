// kelpserv-le-test: a stand-in for the outside LE server service
// "com.corvex.Kelpserv.le", for tests of kelpd's endpoint.
//
//   kelpserv-le-test [--service NAME] [--input FILE] [COMMAND ...]
//
// Listens, then prints "ready"; prints "connected" for each client
// connection and each message a client sends as "received NAME ARGS"
// (ARGS as text; "-" without "kMsgArgs"). Commands, from the arguments,
// then the lines of FILE or standard input:
//   send NAME [ARGS]   {"kMsgId": NAME, "kMsgArgs": ARGS} to the newest client
//   quit
// "done" ends the output; the exit status is 1 when a command failed.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/server/clients/testclient/command_lines.h"
#include "bluetooth/server/clients/testclient/hopwire_text.h"
#include "platform/hopwire/hopwire.h"

namespace {

using namespace kelp::leclient;
namespace prim = tessel::prim;

std::mutex gClientMu;
std::weak_ptr<hw::Connection> gClient; // the newest client connection

void received(const hw::Ref<hw::Object>& event) {
    auto message = prim::cast<hw::Dictionary>(event);
    if (!message) {
        if (event) printLine("closed " + event->description());
        return;
    }
    const char* name = message->getString("kMsgId");
    auto args = message->get("kMsgArgs");
    printLine(std::string("received ") + (name ? name : "(none)") + " " + (args ? hopwireText(args) : "-"));
}

CommandResult run(std::string_view line) {
    std::string_view rest = line;
    const std::string_view command = nextWord(rest);
    if (command == "quit") return CommandResult::Quit;
    if (command != "send") {
        printLine("error unknown command " + std::string(command));
        return CommandResult::Failed;
    }
    const std::string_view name = nextWord(rest);
    if (name.empty()) {
        printLine("error send NAME [ARGS]");
        return CommandResult::Failed;
    }
    auto message = hw::Dictionary::make();
    message->setString("kMsgId", name);
    if (rest.find_first_not_of(" \t") != std::string_view::npos) {
        std::string why;
        auto args = parseHopwireText(rest, &why);
        if (!args) {
            printLine("error arguments: " + why);
            return CommandResult::Failed;
        }
        message->set("kMsgArgs", *args);
    }
    hw::ConnectionPtr client;
    {
        std::lock_guard<std::mutex> lock(gClientMu);
        client = gClient.lock();
    }
    // "sent" goes out before the line of an answer to it, which the client
    // may send back before this thread gets to print.
    if (!client || !printLineAfter([&] { return client->send(message); }, "sent " + std::string(name))) {
        printLine("error no client");
        return CommandResult::Failed;
    }
    return CommandResult::Ok;
}

} // namespace

int main(int argc, char** argv) {
    std::string service = "com.corvex.Kelpserv.le", input;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--service" && i + 1 < argc) {
            service = argv[++i];
        } else if (arg == "--input" && i + 1 < argc) {
            input = argv[++i];
        } else if (arg.starts_with("--")) {
            std::fprintf(stderr, "usage: kelpserv-le-test [--service NAME] [--input FILE] [COMMAND ...]\n");
            return 2;
        } else {
            commands.emplace_back(arg);
        }
    }

    // One queue for the listener and every client, so that what is
    // printed keeps the order it came in.
    auto queue = tessel::dispatch::Queue::create("kelpserv-le");
    auto listener = hw::Listener::create(service, queue);
    if (!listener) {
        printLine("error cannot listen on " + service);
        return 1;
    }
    listener->setEventHandler([](const hw::ListenerEvent& e) {
        if (!e.connection) return;
        e.connection->setEventHandler(received);
        {
            std::lock_guard<std::mutex> lock(gClientMu);
            gClient = e.connection;
        }
        e.connection->resume();
        printLine("connected");
    });
    listener->resume();
    printLine("ready");
    const bool ok = runCommands(commands, input, run);
    listener->cancel();
    printLine("done");
    return ok ? 0 : 1;
}
