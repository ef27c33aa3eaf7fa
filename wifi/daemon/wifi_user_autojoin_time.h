// When a network the user left by hand is taken back into auto-join: the
// user auto-join state and the networks-of-interest manager both count to it.
#pragma once

// The next 05:00 local time strictly after `now` (seconds since 1970).
double WiFiUserAutoJoinReenableTime(double now);
