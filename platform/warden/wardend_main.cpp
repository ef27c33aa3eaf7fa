// wardend [--foreground]: the service launcher of one TESSEL_ROOT.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/base/process.h"
#include "platform/warden/launcher.h"

int main(int argc, char** argv) {
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--foreground") == 0) {
            foreground = true;
        } else {
            std::fprintf(stderr, "usage: wardend [--foreground]\n");
            return 2;
        }
    }
    tessel::process::setName("wardend");
    if (!foreground) {
        // Detach from the caller's terminal and session.
        pid_t pid = ::fork();
        if (pid < 0) return 1;
        if (pid > 0) return 0;
        ::setsid();
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            if (devnull > 2) ::close(devnull);
        }
    }
    return tessel::warden::launcher::run(foreground);
}
