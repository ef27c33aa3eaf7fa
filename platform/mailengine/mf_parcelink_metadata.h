// MFParcelinkMetadata: what a message's large-attachment links say of the
// files they stand for: which kinds (flags), until when the mail service
// keeps them, and whether the links could be read at all. This engine
// makes no such links (its messages carry their attachments whole), so
// only a caller that parsed links fills one in.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace tessel::mail {

enum MFParcelinkMetadataFlags : uint64_t {
    MFParcelinkMetadataFlagImages = 2,    // some links are images
    MFParcelinkMetadataFlagNonImages = 4, // some links are other files
    MFParcelinkMetadataFlagMultiple = 16, // more than one file
};

struct MFParcelinkMetadata {
    uint64_t flags = 0;
    // Seconds since 1970; none when the links name no date.
    std::optional<int64_t> expiration;
    bool invalid = false;

    bool isInvalid() const { return invalid; }
    bool isExpired() const { return expiration && *expiration <= static_cast<int64_t>(std::time(nullptr)); }
};

} // namespace tessel::mail
