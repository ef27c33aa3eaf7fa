#include "platform/diagconsent/diagconsent.h"

#include "platform/prefs/prefs.h"

namespace tessel::diagconsent {

bool isDiagnosticSubmissionAllowed() {
    auto domain = prefs::Domain::open(kDomain);
    if (!domain) return false;
    return (*domain)->getBool(kAutoSubmitKey).value_or(false);
}

bool setDiagnosticSubmissionAllowed(bool allowed) {
    auto domain = prefs::Domain::open(kDomain);
    if (!domain) return false;
    if (!(*domain)->setValue(kAutoSubmitKey, prim::Boolean::get(allowed)).ok()) return false;
    return (*domain)->synchronize().ok();
}

} // namespace tessel::diagconsent
