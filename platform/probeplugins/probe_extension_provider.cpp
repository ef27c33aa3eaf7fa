/*
 * Gives the provider base class its empty default answers and a directory listing for subclasses
 * to build theirs from. The listing starts from sorted visible names, filters by name first and
 * reads attributes only for names that pass, so items come out in name order.
 */
#include "platform/probeplugins/probe_extension_provider.h"

namespace tessel::probe {

std::vector<ProbeAttachmentItem> ProbeExtensionProvider::attachmentList() { return {}; }

std::vector<ProbeAttachmentItem> ProbeExtensionProvider::attachmentsForParameters(const prim::Ref<prim::Dictionary>&) {
    return {};
}

std::vector<ProbeAttachmentItem> ProbeExtensionProvider::filesInDirMatchingPatternExcludingPattern(
    const std::filesystem::path& directory, const std::regex& pattern, const std::regex* excluding) const {
    std::vector<ProbeAttachmentItem> items;
    for (const std::string& name : visibleEntryNames(directory)) {
        if (!std::regex_search(name, pattern)) continue;
        // A match anywhere in the name is enough: "^b" drops "b-trace.log" but keeps
        // "a-trace.log".
        if (excluding && std::regex_search(name, *excluding)) continue;
        const std::filesystem::path path = directory / name;
        // A link could point anywhere the host may read; only the files
        // themselves are handed over.
        ProbeFileAttributes attributes = attributesOfItemAtPath(path);
        if (!attributes.isRegularFile) continue;
        items.push_back(ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize(
            path, name, attributes.modificationDate, attributes.filesize));
    }
    return items;
}

} // namespace tessel::probe
