/*
 * Makes placeholder files for attachments and describes each to the client as a binary property
 * list. The three ways to make one share a path: pick a fresh location, fill the file (empty,
 * copied or from bytes), then serialize its path and details. Removal takes the reverse way, from
 * a client's URL to a canonical path that must lie inside the placeholder directory before
 * anything is deleted. Failures come back as an empty optional or false.
 */
#include "platform/mailengine/mf_attachment_placeholder.h"

#include <atomic>
#include <fstream>

#include "platform/mailengine/mf_mail_directory.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::mail {
namespace fs = std::filesystem;

namespace {

// A file name of the client's own becomes one path component, never a path.
std::string safeName(const std::string& name) {
    // Slashes and NULs become underscores, so "a/b.txt" gives "a_b.txt". The names "." and ".."
    // hold neither but would still point at a directory, hence the replacement.
    std::string out;
    for (char c : name) out += (c == '/' || c == '\0') ? '_' : c;
    if (out.empty() || out == "." || out == "..") out = "attachment";
    return out.substr(0, 200);
}

// Each placeholder gets a directory of its own, so two attachments with the same name don't
// collide and the file can keep its name. A failure to make the directory isn't reported here; it
// shows when the caller fails to create the file.
fs::path newPlaceholderPath(const std::string& name) {
    static std::atomic<uint64_t> counter{0};
    fs::path dir = MFAttachmentPlaceholder::placeholderDirectory() /
                   (prim::UUID::random()->string() + "-" + std::to_string(counter++));
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir / safeName(name);
}

// The name is stored as the caller gave it and may differ from the last component of the path,
// which went through safeName.
std::optional<std::vector<uint8_t>> serialize(const fs::path& path, const std::string& name, uint64_t size,
                                              const std::string& mimeType, const std::string& contentID) {
    auto dict = prim::dict({{"path", path.string()},
                            {"name", name},
                            {"size", int64_t(size)},
                            {"mimeType", mimeType},
                            {"contentID", contentID}});
    auto bytes = prim::writePlist(*dict, prim::PlistFormat::Binary);
    if (!bytes) return std::nullopt;
    return *bytes;
}

bool writeBytes(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ofstream::binary | std::ofstream::trunc);
    // If the file could not be opened the stream is already in a failed state, so this writes
    // nothing and the result is false.
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

} // namespace

fs::path MFAttachmentPlaceholder::placeholderDirectory() {
    fs::path dir = MFMailDirectory() / "AttachmentPlaceholders";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::optional<fs::path> MFAttachmentPlaceholder::canonicalizedAbsolutePath(const std::string& fileURL) {
    std::string path = fileURL;
    if (path.rfind("file://", 0) == 0) path = path.substr(7);
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    // The weak form resolves links and dots in the part that exists and accepts a missing
    // remainder, so a file that is already gone still has a canonical path.
    fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    return canonical;
}

// The comparison is textual, so the argument must already be canonical: a ".." or a link left in
// it would not be noticed.
bool MFAttachmentPlaceholder::isPathInsidePlaceholderDirectory(const fs::path& canonicalPath) {
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(placeholderDirectory(), ec);
    if (ec) return false;
    // The separator keeps out siblings that merely begin with the same name, such as
    // "AttachmentPlaceholders2/x".
    std::string prefix = dir.string() + "/";
    const std::string path = canonicalPath.string();
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           canonicalPath.filename() != dir.filename();
}

std::optional<std::vector<uint8_t>> MFAttachmentPlaceholder::serializedPlaceholderForFileName(
    const std::string& name, uint64_t size, const std::string& mimeType, const std::string& contentID) {
    fs::path path = newPlaceholderPath(name);
    // The file stays empty; the size recorded below is the one the caller announced.
    if (!writeBytes(path, {})) return std::nullopt;
    return serialize(path, name, size, mimeType, contentID);
}

std::optional<std::vector<uint8_t>> MFAttachmentPlaceholder::serializedPlaceholderForURL(const std::string& fileURL,
                                                                                        const std::string& mimeType,
                                                                                        const std::string& contentID) {
    auto source = canonicalizedAbsolutePath(fileURL);
    std::error_code ec;
    if (!source || !fs::is_regular_file(*source, ec)) return std::nullopt;
    // The source is canonical by now, so for a symbolic link this is the name of its target.
    fs::path path = newPlaceholderPath(source->filename().string());
    fs::copy_file(*source, path, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::nullopt;
    return serialize(path, source->filename().string(), fs::file_size(path, ec), mimeType, contentID);
}

std::optional<std::vector<uint8_t>> MFAttachmentPlaceholder::serializedPlaceholderForData(
    const std::vector<uint8_t>& data, const std::string& name, const std::string& mimeType, const std::string& contentID) {
    fs::path path = newPlaceholderPath(name.empty() ? "attachment" : name);
    if (!writeBytes(path, data)) return std::nullopt;
    return serialize(path, name, data.size(), mimeType, contentID);
}

bool MFAttachmentPlaceholder::removePlaceholderForFileURL(const std::string& fileURL) {
    auto path = canonicalizedAbsolutePath(fileURL);
    if (!path || !isPathInsidePlaceholderDirectory(*path)) return false;
    std::error_code ec;
    // False also when there was no such file to remove.
    return fs::remove(*path, ec);
}

bool MFAttachmentPlaceholder::messageHasPlaceholderRepresentation(const MFMailMessage& message) {
    // Kept in a local because the view below points into it. The search runs over the raw bytes
    // without parsing the parts.
    auto data = message.messageData();
    std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
    return all.find(kMFAttachmentPlaceholderMimeType) != std::string_view::npos;
}

MFAttachmentSecurityScope MFAttachmentSecurityScope::securityScopedURL(const fs::path& canonicalPath) {
    MFAttachmentSecurityScope scope;
    scope.path_ = canonicalPath;
    return scope;
}

// For the path "/m/a.txt" the token is "file-scope;/m/a.txt".
std::string MFAttachmentSecurityScope::securityScopeToken() const { return "file-scope;" + path_.string(); }

} // namespace tessel::mail
