#include <cstdio>

#include "bluetooth/server/daemon/daemon_main.h"

int main(int argc, char** argv) {
    // The service launcher starts kelpd without arguments; it has no options.
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s (no options: wardend starts it for %s)\n", argv[0], kelp::kServiceName);
        return 2;
    }
    return kelp::daemonMain();
}
