// btcontroller: a simulated Bluetooth controller behind the virtual
// controller files or a pseudo-terminal, on the shared simulated air.
#include "platform/btcontroller/controller.h"

int main(int argc, char** argv) { return tessel::btc::controllerMain(argc, argv); }
