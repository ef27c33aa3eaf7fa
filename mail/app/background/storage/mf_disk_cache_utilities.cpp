/*
 * Measures and sweeps the mail storage on disk, with one recursive walk,
 * mf_enumerateAtPathWithBlock, beneath nearly all of it. The _enumerate methods choose the
 * directories and filter the items, and the size and delete methods pass them a lambda that sums
 * or collects. Deleting has two phases: the walk fills a vector of paths, and removal starts after
 * the walk has ended. The only shared state is the test reader for file-system space, kept behind
 * a mutex.
 */
#include "mail/app/background/storage/mf_disk_cache_utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <mutex>
#include <system_error>

#include "mail/app/model/mf_programming_error.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mail_directory.h"

namespace tessel::quillon {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

Clock::time_point timeOf(const struct statx_timestamp& t) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                         std::chrono::nanoseconds(t.tv_nsec)));
}

// Never destroyed: the free-space monitor measures on a worker that may
// still run while the process exits.
std::mutex& spaceReaderMutex() {
    static auto* m = new std::mutex();
    return *m;
}
MFDiskCacheUtilities::SpaceReader& spaceReader() {
    static auto* reader = new MFDiskCacheUtilities::SpaceReader();
    return *reader;
}

// Removes one item a walk reported: a link as a link, a directory only once
// it is empty. Items go in the reverse of the walk's order, children before
// their directory, so that a directory is taken only when everything in it
// went too (a directory's own date says nothing of a newer file inside).
bool removeItem(const fs::path& path) {
    // A path that is already gone gives false without an error, and a directory that still holds
    // something gives an error and stays. True therefore means that this call took the item away,
    // which the byte count in deleteTemporaryDirectoryContent relies on.
    std::error_code ec;
    return fs::remove(path, ec) && !ec;
}

} // namespace

MFItemAttributes MFAttributesOfItemAtPath(const fs::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    MFFileAttributes a;
    a.fileSize = st.stx_size;
    a.referenceCount = st.stx_nlink;
    a.isDirectory = S_ISDIR(st.stx_mode);
    a.isSymbolicLink = S_ISLNK(st.stx_mode);
    a.modificationDate = timeOf(st.stx_mtime);
    a.creationDate = a.modificationDate;
    if (st.stx_mask & STATX_BTIME) a.creationDate = std::min(timeOf(st.stx_btime), a.modificationDate);
    return a;
}

void mf_enumerateAtPathWithBlock(const fs::path& path, const MFPathHandler& block) {
    MF_PARAMETER_ASSERT(block);
    std::error_code ec;
    // The default options follow no directory link: a link is one item.
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    // A directory that does not exist ends here as an empty walk, so callers need not check that a
    // mailbox has an attachments or messages directory.
    if (ec) return;
    bool stop = false;
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path full = path / it->path().lexically_relative(path);
        block(full, MFAttributesOfItemAtPath(full), stop);
        if (stop) break;
    }
}

std::vector<std::string> MFDiskCacheUtilities::_pathsForContentWithType(uint32_t type) {
    std::vector<std::string> paths;
    if (type & kMFDiskCacheContentAttachments) paths.emplace_back("/Attachments");
    if (type & kMFDiskCacheContentMessages) paths.emplace_back("/Messages");
    return paths;
}

void MFDiskCacheUtilities::_enumerateContentsForAccounts(const std::vector<mail::MailAccountRef>& accounts,
                                                         uint32_t type, const MFPathHandler& handler) {
    MF_PARAMETER_ASSERT(handler);
    const auto contentPaths = _pathsForContentWithType(type);
    // The walk's own stop ends just one directory. This flag carries it out of the lambda so that
    // the loops over contents, mailboxes and accounts end too.
    bool stopped = false;
    for (const auto& account : accounts) {
        if (!account) continue;
        auto library = account->library();
        for (const auto& mailbox : account->allMailboxUids()) {
            if (!mailbox || !library) continue;
            const fs::path base = library->fullPathForMailbox(*mailbox);
            for (const auto& content : contentPaths) {
                // Joined as strings because the content path starts with a slash: the / operator
                // of fs::path would take it as absolute and drop the base, giving "/Attachments"
                // alone.
                mf_enumerateAtPathWithBlock(base.string() + content,
                                            [&](const fs::path& p, const MFItemAttributes& attributes, bool& stop) {
                                                handler(p, attributes, stop);
                                                if (stop) stopped = true;
                                            });
                if (stopped) return;
            }
        }
    }
}

void MFDiskCacheUtilities::_enumeratePurgeableContentsWithType(uint32_t type, const MFPathHandler& handler) {
    _enumerateContentsForAccounts(mail::MailAccount::purgableAccounts(), type, handler);
}

void MFDiskCacheUtilities::_enumerateContentPathsAndAttributes(const MFPathHandler& fileHandler) {
    MF_PARAMETER_ASSERT(fileHandler);
    mf_enumerateAtPathWithBlock(mail::MFMailDirectory(), fileHandler);
}

prim::Ref<prim::Dictionary> MFDiskCacheUtilities::systemSpaceWithError(prim::Ref<prim::Error>* error) {
    SpaceReader reader;
    {
        // The reader is copied under the lock and called after its release, so a slow reader holds
        // up no one and may itself call setSpaceReaderForTesting.
        std::lock_guard lock(spaceReaderMutex());
        reader = spaceReader();
    }
    // Either figure may be missing from a reader's answer; its key is then left out of the
    // dictionary instead of being set to 0, which would read as a full disk.
    std::optional<uint64_t> total, free;
    if (reader) {
        auto answer = reader();
        if (!answer) {
            if (error) *error = prim::makeError("NSPOSIXErrorDomain", EIO, "the file system cannot be read");
            return nullptr;
        }
        total = answer->first;
        free = answer->second;
    } else {
        struct statvfs st {};
        const auto dir = mail::MFMailDirectory();
        if (::statvfs(dir.c_str(), &st) != 0) {
            if (error) *error = prim::makeError("NSPOSIXErrorDomain", errno, "cannot read the file system of " + dir.string());
            return nullptr;
        }
        // Both counts are in units of f_frsize, and the casts make the products 64 bits wide.
        // f_bavail leaves out the blocks reserved for privileged processes: 40960 available blocks
        // of 4096 bytes give 167772160 bytes, or 160 MiB.
        total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
        free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    }
    auto d = prim::dict();
    if (total) d->set(kMFFileSystemTotalSize, prim::Number::fromUInt(*total));
    if (free) d->set(kMFFileSystemFreeSize, prim::Number::fromUInt(*free));
    return d;
}

void MFDiskCacheUtilities::setSpaceReaderForTesting(SpaceReader reader) {
    std::lock_guard lock(spaceReaderMutex());
    spaceReader() = std::move(reader);
}

prim::Ref<prim::Dictionary> MFDiskCacheUtilities::mailSpaceWithError(prim::Ref<prim::Error>* error) {
    if (error) *error = nullptr;
    uint64_t total = 0, attachments = 0, messages = 0, headers = 0;
    _enumerateContentPathsAndAttributes([&](const fs::path& path, const MFItemAttributes& attributes, bool&) {
        const uint64_t size = attributes ? attributes->fileSize : 0;
        total += size;
        const std::string& p = path.native();
        // The first match wins, so an item below both names counts as an attachment, and the three
        // parts add up to the total. The slashes on both sides matter: the Attachments directory's
        // own entry has no slash after it and falls to the headers, unless a directory above it
        // matches.
        if (p.find("/Attachments/") != std::string::npos) attachments += size;
        else if (p.find("/Messages/") != std::string::npos) messages += size;
        else headers += size;
    });
    return prim::dict({{kMFMailTotalCacheSize, prim::Number::fromUInt(total)},
                       {kMFMailAttachmentCacheSize, prim::Number::fromUInt(attachments)},
                       {kMFMailMessageCacheSize, prim::Number::fromUInt(messages)},
                       {kMFMailHeaderCacheSize, prim::Number::fromUInt(headers)}});
}

void MFDiskCacheUtilities::_enumeratePurgeableFileInTemporaryDirectoryWithHandler(const MFPathHandler& handler) {
    MF_PARAMETER_ASSERT(handler);
    const auto cutoff = Clock::now() - std::chrono::minutes(30);
    mf_enumerateAtPathWithBlock(mail::MFTemporaryDirectory(),
                                [&](const fs::path& path, const MFItemAttributes& attributes, bool& stop) {
                                    if (attributes && attributes->modificationDate < cutoff) handler(path, attributes, stop);
                                });
}

// Forecasts what deleteTemporaryDirectoryContent would free, through the same filter and the same
// one-link rule. Old files of 10, 20 and 30 bytes, the second with two links, give 40.
uint64_t MFDiskCacheUtilities::sizeForPurgeableTemporaryDirectoryContent() {
    uint64_t total = 0;
    _enumeratePurgeableFileInTemporaryDirectoryWithHandler([&](const fs::path&, const MFItemAttributes& attributes, bool&) {
        // Another link keeps the data: removing this one frees nothing.
        if (attributes && attributes->referenceCount == 1) total += attributes->fileSize;
    });
    return total;
}

int64_t MFDiskCacheUtilities::deleteTemporaryDirectoryContent() {
    std::vector<std::pair<fs::path, MFItemAttributes>> items;
    _enumeratePurgeableFileInTemporaryDirectoryWithHandler(
        [&](const fs::path& path, const MFItemAttributes& attributes, bool&) { items.emplace_back(path, attributes); });
    // Removed after the walk, so that the walk never steps into a directory
    // that is going away.
    int64_t total = 0;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto& [path, attributes] = *it;
        const uint64_t links = attributes ? attributes->referenceCount : 0;
        // The removal must come first in the condition, since && would otherwise skip it for items
        // with several links. One link also implies that the attributes were read, so the
        // dereference holds.
        if (removeItem(path) && links == 1) total += static_cast<int64_t>(attributes->fileSize);
    }
    return total;
}

int64_t MFDiskCacheUtilities::deletePlaceholderAttachments() { return deletePlaceholderAttachmentsWithCreationDateOver(30); }

int64_t MFDiskCacheUtilities::deletePlaceholderAttachmentsWithCreationDateOver(int64_t days) {
    // Age goes by creation, so with 30 days (720 hours) a placeholder written to yesterday is
    // still taken if it was made 31 days ago.
    const auto cutoff = Clock::now() - std::chrono::hours(24) * days;
    std::vector<std::pair<fs::path, uint64_t>> items;
    mf_enumerateAtPathWithBlock(mail::MFAttachmentPlaceholderDirectory(),
                                [&](const fs::path& path, const MFItemAttributes& attributes, bool&) {
                                    if (attributes && attributes->creationDate < cutoff)
                                        items.emplace_back(path, attributes->fileSize);
                                });
    int64_t total = 0;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        total += static_cast<int64_t>(it->second);
        removeItem(it->first);
    }
    return total;
}

// Age plays no part here, and only purgeable accounts are walked. The walk does not report its
// starting directory, so the Attachments directory itself stays.
void MFDiskCacheUtilities::deleteLocalAttachments() {
    std::vector<fs::path> items;
    _enumeratePurgeableContentsWithType(kMFDiskCacheContentAttachments,
                                        [&](const fs::path& path, const MFItemAttributes&, bool&) { items.push_back(path); });
    for (auto it = items.rbegin(); it != items.rend(); ++it) removeItem(*it);
}

void MFDiskCacheUtilities::deleteLocalMessages() {
    std::vector<fs::path> items;
    // Unlike deleteLocalAttachments, this covers the whole mail directory, not just the purgeable
    // accounts. The slash in the test keeps a name such as OldMessages out. A match nested in
    // another may already be gone when its turn comes, which remove_all accepts without an error.
    _enumerateContentPathsAndAttributes([&](const fs::path& path, const MFItemAttributes&, bool&) {
        if (path.native().ends_with("/Messages")) items.push_back(path);
    });
    // Wholesale: a messages directory goes with all it holds (its links as
    // links).
    std::error_code ec;
    for (const auto& path : items) fs::remove_all(path, ec);
}

} // namespace tessel::quillon
