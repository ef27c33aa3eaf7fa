// Results of the Bluetooth client interface, the one definition that the
// client framework (kelpclient.h) and the daemon's session routines
// (bluetooth/server/clients) both use, so that a number means the same on
// either side of a call. 0 is success.
#pragma once

#include <cstdint>

using BTResult = int32_t;

inline constexpr BTResult BT_SUCCESS = 0;
// A failure without a more precise code; a bad argument or count.
inline constexpr BTResult BT_ERROR_BAD_ARGUMENT = 1;
// The request is refused in this state or build (power state Unknown, a
// routine of internal builds only).
inline constexpr BTResult BT_ERROR_UNSUPPORTED = 2;
inline constexpr BTResult BT_ERROR_INVALID_ARGUMENT = 3;
// The caller's buffer is too small for the text.
inline constexpr BTResult BT_ERROR_BUFFER_TOO_SMALL = 5;
// Unknown session, device or local-device handle, or one of another process.
inline constexpr BTResult BT_ERROR_INVALID_HANDLE = 7;
// No device for an address text, address or identifier.
inline constexpr BTResult BT_ERROR_NO_SUCH_DEVICE = 8;
inline constexpr BTResult BT_ERROR_INSUFFICIENT_ENTITLEMENTS = 13;
inline constexpr BTResult BT_ERROR_SESSION_LOST = 100;
inline constexpr BTResult BT_ERROR_NOT_ACCESSORY = 108;
inline constexpr BTResult BT_ERROR_STACK_NOT_READY = 111;
inline constexpr BTResult BT_ERROR_MANAGED_CONFIG = 200;
// The value is not available (no cached class of device, an empty name).
inline constexpr BTResult BT_ERROR_NOT_AVAILABLE = 408;
