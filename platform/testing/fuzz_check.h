// The fuzz targets' assertion: a broken property stops the run where the
// fuzzer sees it, in every build type.
#pragma once

#include <cstdlib>

namespace tessel::testing {

inline void fuzzCheck(bool ok) {
    if (!ok) std::abort();
}

} // namespace tessel::testing
