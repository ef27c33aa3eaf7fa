// The support module's public header: everything the rest of the stack and
// the server use of it. Support is the bottom of the stack and depends on
// the platform alone.
//
//   zb_status.h        ZB_STATUS and every status code (one list: zb_status_codes.def)
//   zb_status_names.h  status names and texts for logs
//   zb_types.h         wide integers, UUIDs, device and typed addresses
//   zb_host.h          build kind, memory blocks, empty hooks, start-up hooks
//   zb_time.h          ZB_Time, the clock, sleeping
//   zb_log.h           module logs, soft and fatal assertions, problem reports,
//                      the stack dump and the registry its sections come from
//   zb_format.h        the stack's printf-like formatter
//   zb_varstring.h     growable text
//   zb_strutil.h       string helpers, shared region
//   zb_bytestream.h    bounds-checked byte readers and writers
//   zb_bytes.h         copies of a few bytes without a library call
//   zb_mbuf.h          buffer chains
//   zb_queue.h, zb_list.h  queues and lists
//   zb_dispatch.h      the stack's timed-function dispatcher
//   zb_config.h        the configuration table and module init flags
//   zb_cmdchain.h      command chains
//   zb_crc.h           CRC-16 (L2CAP FCS) and CRC-CCITT
//   zb_digest.h        MD5
//   zb_uuid_names.h    UUID names, platform UUID conversions
//   zb_log_files.h     the log directory and the names of the files in it
#pragma once

#include "bluetooth/stack/support/zb_bytes.h"
#include "bluetooth/stack/support/zb_bytestream.h"
#include "bluetooth/stack/support/zb_cmdchain.h"
#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_crc.h"
#include "bluetooth/stack/support/zb_digest.h"
#include "bluetooth/stack/support/zb_dispatch.h"
#include "bluetooth/stack/support/zb_format.h"
#include "bluetooth/stack/support/zb_host.h"
#include "bluetooth/stack/support/zb_list.h"
#include "bluetooth/stack/support/zb_log_files.h"
#include "bluetooth/stack/support/zb_log.h"
#include "bluetooth/stack/support/zb_mbuf.h"
#include "bluetooth/stack/support/zb_queue.h"
#include "bluetooth/stack/support/zb_status.h"
#include "bluetooth/stack/support/zb_status_names.h"
#include "bluetooth/stack/support/zb_strutil.h"
#include "bluetooth/stack/support/zb_time.h"
#include "bluetooth/stack/support/zb_types.h"
#include "bluetooth/stack/support/zb_uuid_names.h"
#include "bluetooth/stack/support/zb_varstring.h"
