// Whether a device may use the phone book at all: the one switch the
// phone-book access server and the hands-free gateway's phone-book
// commands both ask first.
#pragma once

namespace kelp {

class Device;

// Whether the device's phone-book synchronisation is on (or the debug
// override "PhonebookSyncEnabled" of section "PBAP" says so): what every
// phone-book feature offered to a device asks first.
bool PhonebookSyncAllowed(Device* device);

} // namespace kelp
