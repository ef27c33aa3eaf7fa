#include "platform/foundation/gnd_directory_enumerator.h"

#include <fts.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tessel::gnd {

bool GndEnumerateDirectoryAtURL(const std::filesystem::path& root,
                                const std::function<void(const GndDirectoryItem& item)>& itemHandler,
                                const GndEnumerationErrorHandler& errorHandler) {
    auto report = [&](const std::filesystem::path& url, int error) {
        return errorHandler ? errorHandler(url, std::strerror(error)) : true;
    };
    std::string start = root.string();
    char* paths[] = {start.data(), nullptr};
    // Physical: links are items of their own, never followed out of the tree.
    FTS* tree = ::fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!tree) {
        report(root, errno);
        return false;
    }
    bool entered = true;
    while (FTSENT* entry = ::fts_read(tree)) {
        const bool isRoot = entry->fts_level == FTS_ROOTLEVEL;
        switch (entry->fts_info) {
        case FTS_DP: break; // a directory again, after its children
        case FTS_D:
            if (!isRoot && itemHandler) itemHandler({entry->fts_path, std::nullopt});
            break;
        case FTS_DNR:
        case FTS_ERR:
        case FTS_NS:
            if (isRoot) entered = false;
            if (!report(entry->fts_path, entry->fts_errno)) {
                ::fts_close(tree);
                return entered;
            }
            break;
        case FTS_DC: break; // a cycle: not entered twice
        default:
            if (isRoot) {
                // A file in place of the tree: nothing below it.
                break;
            }
            if (itemHandler) itemHandler({entry->fts_path, static_cast<uint64_t>(entry->fts_statp->st_size)});
            break;
        }
    }
    ::fts_close(tree);
    return entered;
}

} // namespace tessel::gnd
