// The throughput tool's text turned into the framework's progress and
// result records (WBPerfUpdate, WBPerfResult).
//
// The tool (iperf3, run with "-fm") prints one report line per stream and
// interval, a "[SUM]" line per interval when it runs several streams, and
// at the end one summary line per stream and role ("sender", "receiver"):
//
//   [  5]   1.00-2.00   sec  3.28 GBytes  28171 Mbits/sec    0   1023 KBytes
//   [  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.025 ms  0/115 (0%)  receiver
//
// Every other line (headers, "Connecting to host", separators, errors), and
// a report line too short for its fields or with a field that does not
// read as its kind, is skipped. Transfers are read in bytes (units of 1024),
// rates in Mbit/s (units of 1000). Whether the run is UDP, and so whether a
// lone count after the rate is the datagrams sent rather than TCP's
// retransmits, comes from the configuration (TCP without one).
#pragma once

#include <string_view>

#include "wifi/diagd/engine/wb_perf_configuration.h"
#include "wifi/diagd/engine/wb_perf_result.h"
#include "wifi/diagd/engine/wb_perf_update.h"

namespace tessel::brisance {

// The progress one chunk of running output reports: the last complete
// (line-ended) interval line of the chunk, the "[SUM]" line when the chunk
// has one, and only a "[SUM]" line when the configuration asks for more
// than one stream. Summary lines are not progress. None when the chunk
// holds no such line. Only the parsed figures are set; the caller adds the
// times, the raw output and the configuration.
WBPerfUpdateRef WBPerfUpdateParseUpdateOutputConfiguration(std::string_view output, const WBPerfConfiguration* configuration);

// The result of a whole run's output: the last sender and the last receiver
// summary lines (of "[SUM]" when there are any; only those when the
// configuration asks for more than one stream). None when the output holds
// no summary line. Only the parsed figures are set.
WBPerfResultRef WBPerfResultParseCompletedOutputConfiguration(std::string_view output, const WBPerfConfiguration* configuration);

} // namespace tessel::brisance
