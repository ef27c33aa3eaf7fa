// The platform sandbox's file-system extensions: a token another process
// issued lets this one reach a path it chose (a trace directory, say) until
// the token is released. The stand-in keeps the grants of this process.
#pragma once

#include <string>

namespace tessel::sandbox {

// 0 when the token is consumed for the path (again for the same path is
// fine); 1 for an empty token or path, or a token already granting another
// path.
int consumeExtension(const std::string& token, const std::string& path);
// 0 when the token was held, 1 otherwise.
int releaseExtension(const std::string& token);
// The path a held token grants; empty when none.
std::string grantedPath(const std::string& token);

} // namespace tessel::sandbox
