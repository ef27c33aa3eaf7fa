// The other stack of the two-stack system tests: its own stack over its own
// simulated controller, driven line by line on standard input (the commands
// of two_stack_support.h). Replies and events go to standard output, one
// line each; "ready ADDRESS" once the stack is up. Standard input's end or
// "quit" stops the stack and ends the program. Options: --controller ID,
// --response-timeout TICKS, --config-timeout TICKS (L2CAP time-outs).
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

int main(int argc, char** argv) { return l2cap_test::peerMain(argc, argv); }
