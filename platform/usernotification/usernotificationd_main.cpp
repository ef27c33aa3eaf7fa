// usernotificationd: the alert hub of one TESSEL_ROOT. Posters start it on
// first use; it ends by itself when the root directory goes away.
#include "platform/usernotification/hub.h"

int main(int argc, char** argv) { return tessel::usernotification::hubMain(argc, argv); }
