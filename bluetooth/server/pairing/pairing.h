// Pairing and the device store as the core sees them: the security,
// pairing and cloud pairing managers (headers of their own, included here).
// The key store, PIN codes and pairing attempts and the PIN-code defaults
// database come along.
#pragma once

#include "bluetooth/server/pairing/cloud_pairing_manager.h"
#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pairing_manager.h"
#include "bluetooth/server/pairing/pin_code.h"
#include "bluetooth/server/pairing/security_manager.h"
