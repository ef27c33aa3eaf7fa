/*
 * Reports a failed check to the log and to standard error, then aborts the process.
 */
#include "mail/app/model/mf_programming_error.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "Assertions");
    return kLog;
}
} // namespace

void MFInvalidParameter(std::string_view expression) {
    // The copy is needed for c_str() below, since a string_view need not end in a null character.
    std::string text = "Invalid parameter not satisfying: " + std::string(expression);
    logger().fault("%{public}s", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
}

void MFProgrammingError(std::string_view message) {
    std::string text(message);
    logger().fault("%{public}s", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
}

} // namespace tessel::quillon
