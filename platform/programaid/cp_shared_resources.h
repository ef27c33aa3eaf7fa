// ProgramAid's shared resources directory: the user's home where the
// system's shared data (mail, messages, media) lives. Here it is the root
// every path of the system is resolved under (TESSEL_ROOT).
#pragma once

#include <filesystem>

namespace tessel::programaid {

std::filesystem::path CPSharedResourcesDirectory();

} // namespace tessel::programaid
