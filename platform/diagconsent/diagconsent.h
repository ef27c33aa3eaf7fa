// Diagnostics consent stand-in: whether the user agreed to send diagnostic
// logs and usage data to the maker. The choice lives in
// <TESSEL_ROOT>/var/db/DiagnosticConsent/consent.plist as
// {"DiagnosticLogSubmissionEnabled": bool}; it counts only while root owns
// the file (the settings application writes it as root), so that no other
// user can give consent for the device. No file, no key, or another owner:
// no consent.
#pragma once

#include <filesystem>

namespace tessel::diagconsent {

// The user's current choice, read from the file on every call.
bool DiagnosticLogSubmissionEnabled();

// For the settings application, tools and tests: writes the choice (the
// caller must be root for it to count). False when it cannot be written.
bool setDiagnosticLogSubmissionEnabled(bool enabled);

std::filesystem::path consentPath();

} // namespace tessel::diagconsent
