// Personal text (subjects, senders) in the descriptions of views and cells:
// redacted only while a capture of the UI state runs (the conversation view's
// MFUIStateCaptor), so the same descriptions stay readable elsewhere. The
// cells of the list and of the conversation describe themselves through it.
#pragma once

#include <string>

namespace tessel::quillon {

// Whether a capture of the UI state runs now. Any thread.
bool MFUIStateIsCapturing();
void MFUIStateSetCapturing(bool capturing);

// "[<REDACTED>; length = N]", or "[Empty String]".
std::string mf_fancyRedactedString(const std::string& string);
// The string, redacted while a capture runs.
std::string MFUIStateRedactedString(const std::string& string);

} // namespace tessel::quillon
