// Files on the peer path: moving a produced file to where it is sent
// from, where a file a peer sends us lands, and whether an archive a peer
// sent unpacks inside its own directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/primlib/error.h"

namespace tessel::brisance {

prim::Ref<prim::Error> WBPosixError(int err, const std::string& what);

// Reads `source` (mapped when it can be), writes it to `destination` and
// deletes `source` once written. False, with the error when asked, on failure.
bool WBCreateMappedFile(const std::filesystem::path& destination, const std::filesystem::path& source,
                        prim::Ref<prim::Error>* error);

// Where a file a peer names in its answer lands: a bare name in the run
// directory ("/var/run" below the system root); none for a name that
// could step out of it.
std::optional<std::filesystem::path> WBPeerResponseFilePath(const std::string& name);

// True when the tar archive (gzip-compressed or not) at `archive` holds
// only files and directories whose names stay inside the directory it is
// unpacked in: no absolute names, no "..", no links. A damaged archive is
// false.
bool WBArchiveUnpacksInside(const std::filesystem::path& archive);

} // namespace tessel::brisance
