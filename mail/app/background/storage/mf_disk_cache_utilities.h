// The file-system work behind storage management: the size and free space
// of the file system holding the mail directory, the sizes of the mail
// caches, the sweep of old temporary files and attachment placeholders, and
// the wholesale removal of local attachments or message files.
//
// Every walk here stays below the directory it was given: symbolic links
// are reported as the links themselves and never followed, so a link that
// points out of the mail directory can neither be measured nor removed
// through.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kMFFileSystemTotalSize = "MFFileSystemTotalSize";
inline constexpr const char* kMFFileSystemFreeSize = "MFFileSystemFreeSize";
inline constexpr const char* kMFMailTotalCacheSize = "MFMailTotalCacheSize";
inline constexpr const char* kMFMailAttachmentCacheSize = "MFMailAttachmentCacheSize";
inline constexpr const char* kMFMailMessageCacheSize = "MFMailMessageCacheSize";
inline constexpr const char* kMFMailHeaderCacheSize = "MFMailHeaderCacheSize";

// What a walk reads of an item (lstat: a link is described, not its target).
struct MFFileAttributes {
    uint64_t fileSize = 0;
    uint64_t referenceCount = 1; // number of hard links
    bool isDirectory = false;
    bool isSymbolicLink = false;
    std::chrono::system_clock::time_point modificationDate;
    // The birth time, or the modification time when that is earlier (a file
    // restored with its original times was made no later than it was last
    // written) or the file system keeps no birth time.
    std::chrono::system_clock::time_point creationDate;
};
// None when the attributes could not be read.
using MFItemAttributes = std::optional<MFFileAttributes>;

// The attributes of one item, without following a final symbolic link.
MFItemAttributes MFAttributesOfItemAtPath(const std::filesystem::path& path);

// Content types (a bit set).
enum MFDiskCacheContentType : uint32_t {
    kMFDiskCacheContentMessages = 1,
    kMFDiskCacheContentAttachments = 2,
};

using MFPathHandler = std::function<void(const std::filesystem::path& path, const MFItemAttributes& attributes, bool& stop)>;

// The file manager's recursive walk: every item below `path`, with its full
// path and attributes, until the block sets `stop`. The block is required.
void mf_enumerateAtPathWithBlock(const std::filesystem::path& path, const MFPathHandler& block);

class MFDiskCacheUtilities {
public:
    // "MFFileSystemTotalSize" and "MFFileSystemFreeSize" of the file system
    // holding the mail directory; none (and the error) when it cannot be read.
    static prim::Ref<prim::Dictionary> systemSpaceWithError(prim::Ref<prim::Error>* error);
    // The four cache sums of the mail directory (never an error).
    static prim::Ref<prim::Dictionary> mailSpaceWithError(prim::Ref<prim::Error>* error);

    static uint64_t sizeForPurgeableTemporaryDirectoryContent();
    static int64_t deletePlaceholderAttachments();
    static int64_t deletePlaceholderAttachmentsWithCreationDateOver(int64_t days);
    static int64_t deleteTemporaryDirectoryContent();
    static void deleteLocalAttachments();
    static void deleteLocalMessages();

    // "/Attachments" (bit 2), then "/Messages" (bit 1).
    static std::vector<std::string> _pathsForContentWithType(uint32_t type);
    static void _enumerateContentsForAccounts(const std::vector<mail::MailAccountRef>& accounts, uint32_t type,
                                              const MFPathHandler& handler);
    static void _enumeratePurgeableContentsWithType(uint32_t type, const MFPathHandler& handler);
    static void _enumerateContentPathsAndAttributes(const MFPathHandler& fileHandler);
    static void _enumeratePurgeableFileInTemporaryDirectoryWithHandler(const MFPathHandler& handler);

    // Tests: the file system's answer in place of the real one (none: the
    // real one again). A function answering none stands for a failure.
    using SpaceReader = std::function<std::optional<std::pair<std::optional<uint64_t>, std::optional<uint64_t>>>()>;
    static void setSpaceReaderForTesting(SpaceReader reader);
};

} // namespace tessel::quillon
