/*
 * Reads just the first 24 bytes of a file, enough to recognise a PNG and learn its size in pixels.
 * The loader converts that size to points and makes an image that keeps only the path. Drawing
 * passes the path and the target rectangle to the graphics, so no pixels are decoded here.
 */
#include "platform/touchviews/touchviews_file_image.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/touchviews/tv_graphics.h"

namespace tessel::tv {

namespace {

constexpr std::array<uint8_t, 8> kPNGSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Signature, then the header chunk: length, "IHDR", width, height.
constexpr size_t kHeaderBytes = 24;
// PNG's own limit on either side.
constexpr uint32_t kMaxSide = 0x7fffffffu;

// Each byte is widened before shifting, so a high first byte cannot overflow a signed int. Bytes
// 0, 0, 1, 2 give 258.
uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

// The base is initialised first and gets the path before it is moved from.
TVFileImage::TVFileImage(std::string path, TVSize size) : TVImage(path, size), path_(std::move(path)) {}

bool TVFileImage::drawInGraphics(TVGraphics& graphics, const TVRect& rect, const TVColor& tint) const {
    (void)tint;
    graphics.picture(path_, rect);
    return true;
}

std::shared_ptr<TVImage> TVImageWithContentsOfFile(const std::string& path) {
    std::ifstream in(path, std::ifstream::binary);
    if (!in) return nullptr;
    std::array<uint8_t, kHeaderBytes> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (in.gcount() != static_cast<std::streamsize>(header.size())) return nullptr;
    if (std::memcmp(header.data(), kPNGSignature.data(), kPNGSignature.size()) != 0) return nullptr;
    if (std::memcmp(header.data() + 12, "IHDR", 4) != 0) return nullptr;
    const uint32_t width = bigEndian32(header.data() + 16);
    const uint32_t height = bigEndian32(header.data() + 20);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    // At scale 2, 200 pixels become 100 points; a scale of zero or less counts as 1.
    const double scale = TVScreen::mainScreen().scale() > 0 ? TVScreen::mainScreen().scale() : 1;
    return std::make_shared<TVFileImage>(path, TVSize{width / scale, height / scale});
}

} // namespace tessel::tv
