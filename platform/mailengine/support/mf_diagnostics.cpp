#include "platform/mailengine/support/mf_diagnostics.h"

#include <algorithm>

namespace tessel::mail {

MFDiagnostics& MFDiagnostics::sharedController() {
    // Never destroyed: generators may remove themselves during exit.
    static auto* controller = new MFDiagnostics;
    return *controller;
}

void MFDiagnostics::addDiagnosticsGenerator(MFDiagnosticsGenerator* generator) {
    if (!generator) return;
    std::lock_guard lock(mutex_);
    if (std::find(generators_.begin(), generators_.end(), generator) == generators_.end())
        generators_.push_back(generator);
}

void MFDiagnostics::removeDiagnosticsGenerator(MFDiagnosticsGenerator* generator) {
    std::lock_guard lock(mutex_);
    std::erase(generators_, generator);
}

std::string MFDiagnostics::copyDiagnosticInformation() {
    // The lock is held across the calls so that a generator being removed
    // on another thread waits for the dump instead of being freed under it.
    std::lock_guard lock(mutex_);
    std::string out;
    auto snapshot = generators_;
    for (auto* g : snapshot) {
        // One removed by an earlier generator's call on this thread is skipped.
        if (std::find(generators_.begin(), generators_.end(), g) == generators_.end()) continue;
        out += g->copyDiagnosticInformation();
        out += '\n';
    }
    return out;
}

} // namespace tessel::mail
