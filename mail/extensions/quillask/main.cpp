// Quillask: the mail application's voice-intents extension program, run
// by the intents host.
#include "mail/extensions/quillask/mail_intent_handler.h"

int main(int argc, char** argv) {
    return tessel::intents::INExtensionMain(argc, argv, [] { return std::make_unique<tessel::quillon::MailIntentHandler>(); });
}
