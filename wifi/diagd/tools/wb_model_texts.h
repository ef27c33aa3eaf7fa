// The report texts of diagnostics test results: a column header, then one
// block per result, as the diagnostics log items write them.
//
//    ID  TEST                           RESULT  FOUND  COMPLETED                TIME
//   ---  -----------------------------  ------  -----  -----------------------  --------
//     1  Ping LAN                       PASS    NO     2026-12-31 03:15:58.125  0.532 s
//       PingResult           : 192.168.1.1 loss=0.0% min/avg/max/stddev=0.412/0.412/0.412/0.000 ms
//
// RESULT is the verdict (`didPass`), FOUND whether the test found what it
// looks for (`result`), COMPLETED the local time of `testCompleted`, TIME
// the test's run from `testStarted`; a missing time prints "-". The test's
// name is the catalogue's (WBDescriptionForDiagnosticsTestID). The `info`
// entries follow in the order of their keys, one status line each; a list
// gives its count on that line and one "- " line per entry below it. Every
// block ends with an empty line.
#pragma once

#include <string>

#include "wifi/diagd/engine/wb_diagnostics_test_result.h"

namespace tessel::brisance {

// The two header lines, each ended by a line feed.
std::string WBFormattedHeaderForDiagnosticsTestResults();

// The block of one result; an absent result prints as one with nothing set.
std::string WBFormattedDescriptionForDiagnosticsTestResult(const WBDiagnosticsTestResult* result);

} // namespace tessel::brisance
