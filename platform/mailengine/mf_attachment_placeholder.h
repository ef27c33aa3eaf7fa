// MFAttachmentPlaceholder: files a client attaches by reference. Each
// placeholder is a file in one directory of the mail data directory; a
// serialized placeholder (a binary property list: "path", "name", "size",
// "mimeType", "contentID") names it to the client.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::mail {

// The MIME type of a message part that stands for a placeholder.
inline constexpr const char* kMFAttachmentPlaceholderMimeType = "application/x-mail-placeholder";

class MFAttachmentPlaceholder {
public:
    // "<mail data directory>/AttachmentPlaceholders", made on first use.
    static std::filesystem::path placeholderDirectory();
    // None when the placeholder file cannot be written.
    static std::optional<std::vector<uint8_t>> serializedPlaceholderForFileName(const std::string& name, uint64_t size,
                                                                               const std::string& mimeType,
                                                                               const std::string& contentID);
    static std::optional<std::vector<uint8_t>> serializedPlaceholderForURL(const std::string& fileURL,
                                                                          const std::string& mimeType,
                                                                          const std::string& contentID);
    static std::optional<std::vector<uint8_t>> serializedPlaceholderForData(const std::vector<uint8_t>& data,
                                                                           const std::string& name,
                                                                           const std::string& mimeType,
                                                                           const std::string& contentID);
    // Removes the file only when it lies strictly inside the directory.
    static bool removePlaceholderForFileURL(const std::string& fileURL);
    static bool messageHasPlaceholderRepresentation(const MFMailMessage& message);

    // The canonical absolute path of a file URL ("file://" or a bare path);
    // none for other schemes.
    static std::optional<std::filesystem::path> canonicalizedAbsolutePath(const std::string& fileURL);
    // Whether the canonical path is strictly inside the canonical
    // placeholder directory: the directory and a separator begin it, and its
    // last component is not the directory's own name.
    static bool isPathInsidePlaceholderDirectory(const std::filesystem::path& canonicalPath);
};

// A security-scoped URL of a vetted file; its token lets another process
// open that one file.
class MFAttachmentSecurityScope {
public:
    static MFAttachmentSecurityScope securityScopedURL(const std::filesystem::path& canonicalPath);
    std::string securityScopeToken() const;

private:
    std::filesystem::path path_;
};

} // namespace tessel::mail
