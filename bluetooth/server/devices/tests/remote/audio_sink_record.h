// The Audio Sink SDP record of the simulated remote devices: service class
// 0x110B, L2CAP PSM 25 with AVDTP 1.3, A2DP 1.3, the supported features
// and the service name "Audio Sink". The record's elements live as long as
// the program.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

ZB_STATUS AddAudioSinkRecord(uint16_t features);
