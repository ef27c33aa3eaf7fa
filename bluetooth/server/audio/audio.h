// Audio and hands-free as the core sees it: the telephony monitor with its
// listeners (telephony/telephony_monitor.h). The hands-free audio gateway
// is handsfree/handsfree_audio_gateway.h; it is not included here, since
// it sits above the stack manager that includes this header.
#pragma once

#include "bluetooth/server/audio/telephony/telephony_monitor.h"
