// skeinboot: loads firmware, NVRAM, regulatory and TxCap files into the
// legacy Wi-Fi driver at boot. It waits for the driver's services (at most
// two get a loader thread each), resolves the files each asks for, hands
// them over through the driver's shared buffers and exits 0 only when every
// load it started succeeded.
#pragma once

#include <string>

#include "platform/primlib/values.h"

namespace skeinboot {

// The command line ("fF:N:rR:T:").
struct Options {
    std::string firmwarePath;   // -F
    std::string nvramPath;      // -N
    std::string regulatoryPath; // -R
    std::string txCapPath;      // -T
    bool manufacturing = false; // the -F path holds "mfg" in any case
    bool printOnly = false;     // -f
    bool force = false;         // -r
    bool regulatoryGiven = false;
    bool txCapGiven = false;
};

// False for an option outside the set, one of -F, -N, -R, -T without its
// argument, or a path longer than the driver takes.
bool parseOptions(int argc, char* const* argv, Options* options);

// What a usage error prints.
std::string usageText();

// `LoggingEnabled`: a number, a boolean or a text holding an integer;
// nonzero is on.
bool loggingValueEnabled(const tessel::prim::Value* value);

// The program: never returns (the shutdown exits with the status).
[[noreturn]] void skeinbootMain(int argc, char** argv);

} // namespace skeinboot
