// Chipwright, the controller bring-up tool. Only its service mode (-R) is
// here so far.
#include <cstdio>
#include <cstring>

#include "bluetooth/tool/chipwright_service.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-R") == 0) return chipwright::service_listen();
    std::fprintf(stderr, "usage: Chipwright -R\n");
    return 2;
}
