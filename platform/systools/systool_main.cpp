// The platform's command-line tools: run by the name of the link it is
// started through (ping, traceroute, curl, killall, tar). Started by its own
// name as "tessel_systool --install <root>" it puts those links below the
// root.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/systools/systools.h"

int main(int argc, char** argv) {
    const std::string tool = std::filesystem::path(argc > 0 ? argv[0] : "").filename().string();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (tool == "tessel_systool") {
        if (args.size() == 2 && args[0] == "--install") return tessel::systools::install(args[1]) ? 0 : 1;
        std::fprintf(stderr, "usage: tessel_systool --install <root>\n");
        return 64;
    }
    return tessel::systools::runTool(tool, args);
}
