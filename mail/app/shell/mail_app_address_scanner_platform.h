// What the message address scanner runs on in Quillon: the pattern finder
// as its text scanner, the cardfile as its address book and LatelyUsed as
// its recents store.
#pragma once

namespace tessel::quillon {

// Gives the shared address scanner those pieces; each is made when the
// scanner first asks for it. Called at start-up, before the first scan.
void installMessageAddressScannerPlatform();

} // namespace tessel::quillon
