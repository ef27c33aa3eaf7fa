// The telephony monitor with its listeners (telephony/telephony_monitor.h),
// for the areas above audio. The hands-free audio gateway is
// handsfree/handsfree_audio_gateway.h.
#pragma once

#include "bluetooth/server/audio/telephony/telephony_monitor.h"
