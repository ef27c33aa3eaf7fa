// The other stack of the AVDTP two-stack tests: the L2CAP test peer with the
// AVDTP commands (avdtp_commands_support.cpp) on top.
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

int main(int argc, char** argv) { return l2cap_test::peerMain(argc, argv); }
