// wifidriver: the simulated 802.11 driver (README.md).
//   wifidriver [--fixture FILE] [--interface NAME[,MAC]]...
//   wifidriver --control COMMAND...   (one line to the running driver)
#include <cstdio>
#include <string>
#include <vector>

#include "platform/wifidriver/server.h"
#include "platform/wifidriver/wifidriver.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--control") {
        std::string line;
        for (size_t k = 1; k < args.size(); ++k) line += (k > 1 ? " " : "") + args[k];
        std::string reply;
        int err = tessel::wifidriver::control(line, &reply);
        std::printf("%s\n", reply.c_str());
        return err == 0 ? 0 : 1;
    }
    tessel::wifidriver::ServerOptions options;
    tessel::wifidriver::Environment env;
    std::string error;
    if (!tessel::wifidriver::parseOptions(args, &options, &error) ||
        !tessel::wifidriver::buildEnvironment(options, &env, &error)) {
        std::fprintf(stderr, "wifidriver: %s\n", error.c_str());
        return 2;
    }
    return tessel::wifidriver::serve(std::move(env));
}
