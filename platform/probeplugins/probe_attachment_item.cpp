/*
 * Builds attachment items, reads file attributes for them and carries item lists to and from a
 * binary property list. The encoder and decoder share one set of key names and must change
 * together. Optional values are left out of an encoded dictionary rather than written as null. The
 * decoder checks an entry's fields before it builds the item and gives up the whole list at the
 * first bad one, so a caller does not see a partial result.
 */
#include "platform/probeplugins/probe_attachment_item.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/primlib/plist.h"

namespace tessel::probe {

namespace {

constexpr const char* kPathKey = "path";
constexpr const char* kDisplayNameKey = "displayName";
constexpr const char* kModificationDateKey = "modificationDate";
constexpr const char* kFilesizeKey = "filesize";
constexpr const char* kDeleteOnAttachKey = "deleteOnAttach";

prim::Ref<prim::Error> badAnswer(std::string why) {
    return prim::makeError(kProbeErrorDomain, kProbeErrorBadAnswer, std::move(why));
}

} // namespace

ProbeAttachmentItem ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize(
    std::filesystem::path path, std::string displayName, prim::Ref<prim::Date> modificationDate,
    prim::Ref<prim::Number> filesize) {
    ProbeAttachmentItem item;
    item.path_ = std::move(path);
    item.displayName_ = std::move(displayName);
    item.modificationDate_ = std::move(modificationDate);
    item.filesize_ = std::move(filesize);
    return item;
}

ProbeAttachmentItem ProbeAttachmentItem::attachmentWithPathURL(std::filesystem::path path) {
    // The attributes and the name are taken from `path` first, because the return statement moves
    // it away.
    auto attributes = attributesOfItemAtPath(path);
    std::string name = path.filename().string();
    return attachmentWithPathWithDisplayNameModificationDateAndFilesize(std::move(path), std::move(name),
                                                                        attributes.modificationDate, attributes.filesize);
}

std::string ProbeAttachmentItem::fileURL() const { return "file://" + path_.string(); }

ProbeFileAttributes attributesOfItemAtPath(const std::filesystem::path& path) {
    ProbeFileAttributes attributes;
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link leaves both type flags false; the
    // provider's listing relies on that to drop links.
    if (::lstat(path.c_str(), &st) != 0) return attributes;
    // The nanoseconds become a fraction: 1700000000 s and 250000000 ns give 1700000000.25. The
    // next line then shifts the count from the Unix epoch to the date type's own reference.
    const double unixSeconds = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    attributes.modificationDate = prim::Date::make(unixSeconds - prim::Date::kReferenceToUnix);
    attributes.filesize = prim::num(static_cast<int64_t>(st.st_size));
    attributes.isRegularFile = S_ISREG(st.st_mode);
    attributes.isDirectory = S_ISDIR(st.st_mode);
    return attributes;
}

std::vector<std::string> visibleEntryNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms of opening and stepping report a failure through `ec` instead of
    // throwing, and the loop ends on it.
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') names.push_back(std::move(name));
    }
    // Directory order is unspecified, so the sort makes the result repeatable. Strings compare by
    // byte value, which puts "A-TRACE.LOG" before "a-trace.log".
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> encodeAttachments(const std::vector<ProbeAttachmentItem>& items) {
    auto list = prim::Array::make(items.size());
    for (const ProbeAttachmentItem& item : items) {
        auto entry = prim::dict({{kPathKey, item.path().string()}, {kDisplayNameKey, item.displayName()}});
        if (item.modificationDate()) entry->set(kModificationDateKey, item.modificationDate());
        if (item.filesize()) entry->set(kFilesizeKey, item.filesize());
        // Written only when set; the decoder takes a missing mark as false.
        if (item.deleteOnAttach()) entry->set(kDeleteOnAttachKey, true);
        list->append(entry);
    }
    auto bytes = prim::writePlist(*list, prim::PlistFormat::Binary);
    return bytes ? std::move(bytes).value() : std::vector<uint8_t>{};
}

prim::Result<std::vector<ProbeAttachmentItem>> decodeAttachments(std::span<const uint8_t> bytes) {
    auto value = prim::readPlist(bytes);
    if (!value) return badAnswer("not a property list");
    auto list = prim::cast<prim::Array>(value.value());
    if (!list) return badAnswer("not an array");
    std::vector<ProbeAttachmentItem> items;
    items.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        auto entry = list->get<prim::Dictionary>(i);
        if (!entry) return badAnswer("item " + std::to_string(i) + " is not a dictionary");
        auto path = entry->getString(kPathKey);
        auto name = entry->getString(kDisplayNameKey);
        // An embedded NUL is refused too, since the path would end there once it is used as a C
        // string and would name another file than the one shown.
        if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
            return badAnswer("item " + std::to_string(i) + " has no absolute path");
        if (!name) return badAnswer("item " + std::to_string(i) + " has no display name");
        auto date = entry->get(kModificationDateKey);
        auto size = entry->get(kFilesizeKey);
        // Null means the key is absent, which is allowed. A value that is present with the wrong
        // type refuses the whole list instead of being treated as absent.
        if (date && !prim::cast<prim::Date>(date)) return badAnswer("item " + std::to_string(i) + " has a bad date");
        if (size && !prim::cast<prim::Number>(size)) return badAnswer("item " + std::to_string(i) + " has a bad size");
        auto remove = entry->get(kDeleteOnAttachKey);
        if (remove && !prim::cast<prim::Boolean>(remove))
            return badAnswer("item " + std::to_string(i) + " has a bad delete-on-attach mark");
        // An absent date or size goes through the cast as null and stays null in the item.
        items.push_back(ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize(
            *path, *name, prim::cast<prim::Date>(date), prim::cast<prim::Number>(size)));
        if (remove) items.back().setDeleteOnAttach(prim::cast<prim::Boolean>(remove)->value());
    }
    return items;
}

} // namespace tessel::probe
