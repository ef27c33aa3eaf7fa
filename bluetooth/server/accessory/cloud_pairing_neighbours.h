// What the cloud pairing client asks of the pairing area (the cloud
// pairing manager and its key store), in one place, so that the client
// reaches them only through here.
#pragma once

namespace kelp {

// Asks the cloud pairing manager to tell the account's other devices to
// fetch the device information. False when cloud pairing is off for the
// run: nothing was sent.
bool RequestCloudPairingPush();

} // namespace kelp
