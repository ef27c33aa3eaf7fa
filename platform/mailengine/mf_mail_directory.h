// The platform mail data directory: "<TESSEL_ROOT>/Library/Mail", made on
// first use (mode 0700: it holds the user's mail).
#pragma once

#include <filesystem>

namespace tessel::mail {

std::filesystem::path MFMailDirectory();

} // namespace tessel::mail
