// Data-protection classes of the files the mail data directory holds. Linux
// encrypts no single file by class, so the class a file was given is kept as
// a mark on the file itself (an extended attribute) for the code that asks
// for it; what the class would keep locked is not enforced here.
#pragma once

#include <filesystem>
#include <optional>

#include <sys/types.h>

#include "platform/primlib/error.h"
#include "platform/primlib/plist.h"

namespace tessel::mail {

enum MFDataProtectionClass : int {
    kMFDataProtectionClassNone = 0,
    kMFDataProtectionClassComplete = 1,
    // Readable while the file is open, even after the device locks.
    kMFDataProtectionClassCompleteUnlessOpen = 2,
    kMFDataProtectionClassCompleteUntilFirstUserAuthentication = 3,
};

// The class marked on the file; none when it carries no mark (a file that
// was never given one) or the mark cannot be read (`error` says why).
std::optional<int> mf_protectionClassOfFileAtPath(const std::filesystem::path& path, prim::Ref<prim::Error>* error);
// Marks the file (never a symbolic link's target) with the class; false
// with the error when the path is not a regular file or the mark cannot be
// written.
bool mf_protectFileAtPathWithClass(const std::filesystem::path& path, int protectionClass, prim::Ref<prim::Error>* error);
// Writes the property list beside `path`, gives that file the class and
// then renames it into place, so the file is never seen whole without its
// class; on failure the old file stays and nothing is left beside it.
prim::Result<void> mf_writePlistFileWithProtectionClass(const std::filesystem::path& path, const prim::Value& value,
                                                        prim::PlistFormat format, mode_t mode, int protectionClass);

} // namespace tessel::mail
