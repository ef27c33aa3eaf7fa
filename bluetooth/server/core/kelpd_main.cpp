#include "bluetooth/server/core/daemon_main.h"

int main() { return kelp::daemonMain(); }
