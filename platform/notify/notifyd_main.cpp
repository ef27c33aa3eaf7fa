// notifyd: the notification hub of one TESSEL_ROOT. Clients start it on
// first use; it ends by itself when the root directory goes away.
#include "platform/notify/hub.h"

int main(int argc, char** argv) { return tessel::notify::hubMain(argc, argv); }
