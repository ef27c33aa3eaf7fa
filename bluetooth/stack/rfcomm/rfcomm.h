// The RFCOMM module's public header: sessions and channels (zb_rfcomm.h)
// and the RFCOMM service discovery (zb_rfcomm_sd.h). Frames are internal.
#pragma once

#include "bluetooth/stack/rfcomm/zb_rfcomm.h"
#include "bluetooth/stack/rfcomm/zb_rfcomm_sd.h"
