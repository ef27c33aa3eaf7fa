// Quilltrim: the mail application's cache-purge extension program, started
// by PurgeBroker for each of its requests.
#include "mail/extensions/quilltrim/mail_purge_broker_handler.h"

int main(int argc, char** argv) {
    return tessel::purgebroker::PurgeBrokerExtensionMain(
        argc, argv, [] { return std::make_unique<tessel::quillon::MailPurgeBrokerHandler>(); });
}
