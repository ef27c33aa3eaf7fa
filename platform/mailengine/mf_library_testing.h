// For tests that lay the mail data directory out afresh.
#pragma once

namespace tessel::mail {

// Forgets the default library (MFMailMessageLibrary::defaultInstance), so
// that its next use opens the mail data directory again.
void resetDefaultMailLibraryForTesting();

} // namespace tessel::mail
