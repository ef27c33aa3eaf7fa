/*
 * Keeps a photo library as a plain directory of numbered files. A save checks the authorization
 * status, then that the source is a regular file whose bytes look like an image or a video, and
 * only then takes the lock, picks the next number and copies. The directory itself is the only
 * record: numbers are read back from the file names for each save and each listing, so nothing has
 * to be kept in step with it.
 */
#include "platform/photolibrary/ph_photo_library.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/base/paths.h"

namespace tessel::photos {
namespace fs = std::filesystem;
namespace {

// Read and written without saveMutex. A save looks at it once at its start, so a later change does
// not stop a save already past that check.
std::atomic<int> status{int(PHAuthorizationStatus::NotDetermined)};
// Held from the search for the highest number until the copy is done, so two threads do not settle
// on the same number.
std::mutex saveMutex;

std::string pathOfURL(const std::string& url) {
    static constexpr char kScheme[] = "file://";
    if (url.compare(0, sizeof kScheme - 1, kScheme) == 0) return url.substr(sizeof kScheme - 1);
    return url;
}

// The library's files with their numbers, in order.
std::vector<std::pair<size_t, fs::path>> numberedAssets() {
    std::vector<std::pair<size_t, fs::path>> numbered;
    std::error_code ec;
    // With `ec` given, a directory that does not exist yet yields no entries instead of throwing,
    // so the library is simply empty.
    for (const auto& e : fs::directory_iterator(PHPhotoLibraryDirectory(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("IMG_", 0) != 0) continue;
        // Parsing starts after the four bytes of "IMG_" and stops at the first non-digit:
        // "IMG_12.ppm" gives 12.
        numbered.emplace_back(std::strtoul(name.c_str() + 4, nullptr, 10), e.path());
    }
    // Pairs compare by number first, which puts IMG_10 after IMG_9; sorting by name would not.
    std::sort(numbered.begin(), numbered.end());
    return numbered;
}

size_t highestAssetNumber() {
    auto numbered = numberedAssets();
    // Zero for an empty library makes the first asset IMG_1.
    return numbered.empty() ? 0 : numbered.back().first;
}

} // namespace

PHAuthorizationStatus PHPhotoLibraryAuthorizationStatus() { return PHAuthorizationStatus(status.load()); }
void PHPhotoLibrarySetAuthorizationStatus(PHAuthorizationStatus s) { status = int(s); }

PHAssetKind PHAssetKindOfFile(const fs::path& path) {
    std::ifstream in(path, std::fstream::binary);
    if (!in) return PHAssetKind::None;
    char head[12] = {};
    in.read(head, sizeof head);
    // All 12 bytes must be there, so a file of 11 bytes is no video even with "ftyp" in place. The
    // name's extension plays no part.
    if (in.gcount() == sizeof head && std::memcmp(head + 4, "ftyp", 4) == 0) return PHAssetKind::Video;
    int width = 0, height = 0;
    if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) && width > 0 && height > 0) return PHAssetKind::Image;
    return PHAssetKind::None;
}

fs::path PHPhotoLibraryDirectory() { return paths::resolve("Media/DCIM/100TESSEL"); }

bool PHSaveAssetWithURL(const std::string& fileURL, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    const auto s = PHPhotoLibraryAuthorizationStatus();
    if (s == PHAuthorizationStatus::Denied || s == PHAuthorizationStatus::Restricted)
        return fail("the photo library may not be used");
    const fs::path source = pathOfURL(fileURL);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return fail("no such file");
    if (PHAssetKindOfFile(source) == PHAssetKind::None) return fail("neither an image nor a video");
    std::lock_guard lock(saveMutex);
    const fs::path dir = PHPhotoLibraryDirectory();
    if (!paths::ensureDirectory(dir, 0755)) return fail("cannot make the library's directory");
    std::string extension = source.extension().string();
    // The size counts the dot: ".abcdefg" has 8 bytes and stays, ".abcdefgh" has 9 and is dropped.
    if (extension.size() > 8) extension.clear();
    // The number after the highest in use: a removed asset leaves a gap that
    // no new one fills, so no asset's file is ever replaced. A file already
    // there (another process saving at once) is passed over.
    size_t n = highestAssetNumber() + 1;
    for (int attempt = 0; attempt < 100; ++attempt, ++n) {
        const fs::path target = dir / ("IMG_" + std::to_string(n) + extension);
        // With copy_options::none an existing target is reported as file_exists and left
        // untouched, which moves on to the next number. Any other error would not be cured by a
        // new number, so it ends the loop.
        if (fs::copy_file(source, target, fs::copy_options::none, ec)) return true;
        if (ec != std::errc::file_exists) break;
    }
    return fail("cannot copy the file");
}

std::vector<fs::path> PHPhotoLibraryAssets() {
    auto numbered = numberedAssets();
    std::vector<fs::path> out;
    for (auto& [n, p] : numbered) out.push_back(std::move(p));
    return out;
}

} // namespace tessel::photos
