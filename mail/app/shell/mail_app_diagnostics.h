// The application object's diagnostic text: attachment stores, the accounts
// (each account's own diagnostics) and the content-protection state. It is
// what the platform's diagnostics controller collects and what the first
// user signal dumps. No password or other credential is part of it.
#pragma once

#include <string>

#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

class MailAppController;

// delegate: none (no platform delegate callback). The object adopts
// mail::MFDiagnosticsGenerator by forwarding copyDiagnosticInformation here,
// and its SIGUSR1 handler logs the same text.

class MailAppDiagnostics {
public:
    // A new text, owned by the caller.
    std::string copyDiagnosticInformation();

    // The text itself, independent of the application object.
    static std::string diagnosticText();
    // The content-protection part: the lock state as the platform keeps it.
    static std::string contentProtectionDiagnosticState();
};

// One account's diagnostic text: its identity and state, never its
// password; empty for an account without one.
std::string mailAccountCopyDiagnosticInformation(const mail::MailAccount& account);

} // namespace tessel::quillon
