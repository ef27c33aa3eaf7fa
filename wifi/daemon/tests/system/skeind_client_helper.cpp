// A client process of skeind for the system tests.
//   skeind_client_helper open   opens a session, prints
//                               "open <kr> <result> <connected>", closes it
//   skeind_client_helper die    opens a session, prints the same line and
//                               ends without closing it
#include <unistd.h>

#include <cstdio>
#include <string>

#include "wifi/client/skein_client.h"

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "open";
    skein::OpenStatus status;
    auto client = skein::Client::open(0, &status);
    std::printf("open %d %d %d\n", int(status.kr), int(status.result), client ? 1 : 0);
    std::fflush(stdout);
    if (mode == "die") _exit(0);
    if (client) client->close();
    return 0;
}
