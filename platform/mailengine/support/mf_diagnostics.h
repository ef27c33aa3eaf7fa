// MFDiagnostics: the process-wide registry of objects that contribute text
// to the diagnostic dump.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tessel::mail {

class MFDiagnosticsGenerator {
public:
    virtual ~MFDiagnosticsGenerator() = default;
    virtual std::string copyDiagnosticInformation() = 0;
};

class MFDiagnostics {
public:
    static MFDiagnostics& sharedController();

    // Generators are not owned: each removes itself before it is destroyed.
    // Removal waits for a dump in progress, so a generator is never asked
    // after removeDiagnosticsGenerator has returned.
    void addDiagnosticsGenerator(MFDiagnosticsGenerator* generator);
    void removeDiagnosticsGenerator(MFDiagnosticsGenerator* generator);

    // Every generator's text, in the order they were added, each followed by
    // a newline.
    std::string copyDiagnosticInformation();

private:
    std::recursive_mutex mutex_;
    std::vector<MFDiagnosticsGenerator*> generators_;
};

} // namespace tessel::mail
