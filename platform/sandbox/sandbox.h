// The platform sandbox's file-system extensions: a token another process
// issued lets this one reach a path it chose (a trace directory, say) until
// the token is released. The stand-in keeps the grants of this process.
//
// Profiles: a program confines itself at start with a named profile the
// platform keeps, or with a profile text of its own.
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

// Applies the platform's profile `name`: 0, or -1 with the reason in
// `error` (no such profile, an unsafe name).
int initWithNamedProfile(const std::string& name, std::string* error);
// Applies a profile written in the profile language: 0, or -1 with the
// reason in `error` (not a profile).
int initWithProfileText(const std::string& text, std::string* error);
// The profile applied last (its name, or "<inline>"); empty when none.
std::string appliedProfile();

} // namespace tessel::sandbox
