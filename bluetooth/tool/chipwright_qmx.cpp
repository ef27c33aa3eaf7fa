// `qmx`, the second family's bring-up command, is not here yet.
#include <cstdio>

#include "bluetooth/tool/chipwright.h"

namespace chipwright {

int chipwright_command_qmx(int, char**, char**) {
    std::fputs("qmx is not available in this build.\n", stderr);
    return 1;
}

} // namespace chipwright
