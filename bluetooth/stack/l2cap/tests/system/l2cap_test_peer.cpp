// The other stack of the two-stack system tests: its own stack over its own
// simulated controller, driven line by line on standard input (the commands
// of two_stack_support.h). Replies and events go to standard output, one
// line each; "ready ADDRESS" once the stack is up. Standard input's end or
// "quit" stops the stack and ends the program. Options: --controller ID,
// --response-timeout TICKS, --config-timeout TICKS (L2CAP time-outs).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/runtime/runtime.h"

namespace {

std::mutex gOut;

void print(const std::string& line) {
    std::lock_guard<std::mutex> g(gOut);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::string controller;
    uint16_t responseTicks = 0;
    uint16_t configTicks = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--controller") controller = argv[i + 1];
        else if (option == "--response-timeout") responseTicks = uint16_t(std::strtoul(argv[i + 1], nullptr, 10));
        else if (option == "--config-timeout") configTicks = uint16_t(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (controller.empty()) {
        std::fprintf(stderr, "usage: l2cap_test_peer --controller ID\n");
        return 2;
    }
    l2cap_test::setEventSink(print);
    l2cap_test::setL2capTimeouts(responseTicks, configTicks);
    if (l2cap_test::startStack(controller) != ZB_OK) return 1;
    std::string reply;
    ZB_StackLock_Acquire();
    reply = l2cap_test::runCommand("address");
    ZB_StackLock_Release();
    const auto values = l2cap_test::replyValues(reply);
    print("ready " + (values.size() == 2 ? values[1] : std::string("?")));

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        ZB_StackLock_Acquire();
        reply = l2cap_test::runCommand(line);
        ZB_StackLock_Release();
        print(reply);
    }
    l2cap_test::stopStack();
    return 0;
}
