// noticehubd: the notification hub of one TESSEL_ROOT. Providers start it
// on first use; it ends by itself when the root directory goes away.
#include "platform/noticehub/hub.h"

int main(int argc, char** argv) { return tessel::noticehub::hubMain(argc, argv); }
