// The shell's side of the services the message model takes
// (mail/app/model/mail_app_services.h): the application object's services,
// answered by the application object of the moment, its metadata store, and
// the palette. Registered as the application object is made.
#pragma once

namespace tessel::quillon {

// Registers the model's services and palette and installs the message
// list's hooks; repeated calls change nothing a caller can tell apart.
// MailAppController::create calls it.
void registerMailModelServices();

// Installs the message list's hooks alone (registerMailModelServices does;
// every mail test program does at its start, since the list reads fetch
// dates from the metadata store with no application object too).
void installMailListAppHooks();

// Installs what the conversation view asks of the application object and its
// split view (conversation/mf_conversation_app_hooks.h), answered by the
// application object of the moment. registerMailModelServices calls it.
void installConversationApplicationHooks();

} // namespace tessel::quillon
