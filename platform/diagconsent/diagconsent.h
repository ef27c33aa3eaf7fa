// FaultReportKit stand-in: whether the user consents to the automatic
// submission of diagnostics. The answer is the preference "AutoSubmit" of
// the domain "com.corvex.FaultReportKit" under TESSEL_ROOT (false when it is
// missing); a test or a settings tool sets it.
//
//   if (tessel::diagconsent::isDiagnosticSubmissionAllowed()) ...
#pragma once

namespace tessel::diagconsent {

inline constexpr const char* kDomain = "com.corvex.FaultReportKit";
inline constexpr const char* kAutoSubmitKey = "AutoSubmit";

bool isDiagnosticSubmissionAllowed();
// Stores the consent (written at once). False when it cannot be stored.
bool setDiagnosticSubmissionAllowed(bool allowed);

} // namespace tessel::diagconsent
