// The platform's command-line tools: run by the name of the link it is
// started through (ping, traceroute, curl, killall).
#include <filesystem>
#include <string>
#include <vector>

#include "platform/systools/systools.h"

int main(int argc, char** argv) {
    const std::string tool = std::filesystem::path(argc > 0 ? argv[0] : "").filename().string();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tessel::systools::runTool(tool, args);
}
