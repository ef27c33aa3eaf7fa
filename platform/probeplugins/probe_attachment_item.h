// Attachment items of the diagnostic collection host: one file (or folder)
// an extension hands over, with the name the report shows for it, its
// modification date and its size. Items travel from the extension's process
// to the host as a property list (encodeAttachments / decodeAttachments).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::probe {

class ProbeAttachmentItem {
public:
    // The class operation extensions make items with. `modificationDate`
    // and `filesize` may be null (attributes that could not be read).
    static ProbeAttachmentItem attachmentWithPathWithDisplayNameModificationDateAndFilesize(
        std::filesystem::path path, std::string displayName, prim::Ref<prim::Date> modificationDate,
        prim::Ref<prim::Number> filesize);

    const std::filesystem::path& path() const { return path_; }
    // "file://" and the path.
    std::string fileURL() const;
    const std::string& displayName() const { return displayName_; }
    const prim::Ref<prim::Date>& modificationDate() const { return modificationDate_; }
    const prim::Ref<prim::Number>& filesize() const { return filesize_; }

    // An item for a file by its path alone: its name, date and size are
    // the file's own (null when they cannot be read).
    static ProbeAttachmentItem attachmentWithPathURL(std::filesystem::path path);
    // The host removes the file once it is in the report (files an
    // extension made for the collection only).
    void setDeleteOnAttach(bool deleteOnAttach) { deleteOnAttach_ = deleteOnAttach; }
    bool deleteOnAttach() const { return deleteOnAttach_; }

private:
    std::filesystem::path path_;
    std::string displayName_;
    prim::Ref<prim::Date> modificationDate_;
    prim::Ref<prim::Number> filesize_;
    bool deleteOnAttach_ = false;
};

// What the file system says of one entry, without following a symbolic
// link: its modification date and size, both null when it cannot be read.
struct ProbeFileAttributes {
    prim::Ref<prim::Date> modificationDate;
    prim::Ref<prim::Number> filesize;
    bool isRegularFile = false;
    bool isDirectory = false;
};
ProbeFileAttributes attributesOfItemAtPath(const std::filesystem::path& path);

// The names of a directory's entries, hidden ones (a leading '.') left
// out, by name; none when it cannot be read.
std::vector<std::string> visibleEntryNames(const std::filesystem::path& directory);

// Errors of the host and of the item transfer.
inline constexpr const char* kProbeErrorDomain = "com.corvex.ProbePlugins";
enum ProbeErrorCode : int64_t {
    kProbeErrorNotEntitled = 1, // the program lacks the extension entitlement
    kProbeErrorLaunch = 2,      // it could not be started
    kProbeErrorTimedOut = 3,    // it did not answer in time
    kProbeErrorBadAnswer = 4,   // its answer is not a list of items
    kProbeErrorFailed = 5,      // it exited with a failure
};

// The transfer form: a binary property list, an array of dictionaries
// {"path", "displayName", "modificationDate"?, "filesize"?, "deleteOnAttach"?}.
std::vector<uint8_t> encodeAttachments(const std::vector<ProbeAttachmentItem>& items);
// Refuses (kProbeErrorBadAnswer) anything but that shape: a relative or
// empty path, a missing name, a date or size of another type.
prim::Result<std::vector<ProbeAttachmentItem>> decodeAttachments(std::span<const uint8_t> bytes);

} // namespace tessel::probe
