// The SDP module's public header: data elements, the record database, the
// SDP server and the SDP client.
#pragma once

#include "bluetooth/stack/sdp/zb_dataelement.h"
#include "bluetooth/stack/sdp/zb_sdp_client.h"
#include "bluetooth/stack/sdp/zb_sdp_db.h"
#include "bluetooth/stack/sdp/zb_sdp_server.h"

// ---- Start-up hooks ---------------------------------------------------------------------
// What this module hands the layers below it, installed by the file that
// serves it while the program starts (ZB_StartupHook, support/zb_host.h).
// The bring-up calls them again, so that every program that starts the
// stack has them all, even from a file nothing else in it uses.
void ZB_DataElement_InstallHooks(void); // support: "%^" of the stack formatter
