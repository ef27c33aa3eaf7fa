/*
 * Answers the shared resources directory with the path root itself, adding no subdirectory.
 */
#include "platform/programaid/cp_shared_resources.h"

#include "platform/base/paths.h"

namespace tessel::programaid {

std::filesystem::path CPSharedResourcesDirectory() { return paths::root(); }

} // namespace tessel::programaid
