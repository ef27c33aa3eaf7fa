#include "platform/glyphlayout/glyph_layout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdint>
#include <mutex>

#include "platform/log/log.h"

namespace tessel::glyph {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.glyphlayout", "Faces");
    return kLog;
}

// Installed by fonts-dejavu-core; read-only system files, not the system's own data.
constexpr const char* kRegularFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBoldFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// FreeType objects are not thread-safe: one lock guards the library and faces.
struct Faces {
    std::mutex mutex;
    FT_Library library = nullptr;
    FT_Face faces[2] = {nullptr, nullptr};
    bool tried[2] = {false, false};
};

Faces& faces() {
    static auto* f = new Faces; // never destroyed: used until the process ends
    return *f;
}

// Under faces().mutex.
FT_Face faceLocked(GlyphWeight weight) {
    auto& f = faces();
    int i = weight == GlyphWeight::Bold ? 1 : 0;
    if (f.tried[i]) return f.faces[i];
    f.tried[i] = true;
    if (!f.library && FT_Init_FreeType(&f.library) != 0) {
        f.library = nullptr;
        logger().error("FreeType did not start");
        return nullptr;
    }
    const char* path = i ? kBoldFace : kRegularFace;
    if (FT_New_Face(f.library, path, 0, &f.faces[i]) != 0) {
        f.faces[i] = nullptr;
        logger().error("cannot load the face %{public}s", std::string(path));
    }
    return f.faces[i];
}

// Next code point of UTF-8 text; malformed input yields U+FFFD and moves on by one byte.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 0x2) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

} // namespace

std::optional<GlyphMetrics> metricsForFace(GlyphWeight weight, double pointSize) {
    auto& f = faces();
    std::lock_guard lock(f.mutex);
    FT_Face face = faceLocked(weight);
    if (!face || face->units_per_EM == 0) return std::nullopt;
    double scale = pointSize / face->units_per_EM;
    GlyphMetrics m;
    m.ascender = face->ascender * scale;
    m.descender = face->descender * scale;
    m.lineHeight = face->height * scale;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version >= 2 && os2->sCapHeight > 0) {
        m.capHeight = os2->sCapHeight * scale;
    } else if (FT_Load_Char(face, 'H', FT_LOAD_NO_SCALE) == 0) {
        m.capHeight = face->glyph->metrics.horiBearingY * scale;
    }
    return m;
}

double advanceWidth(std::string_view utf8, GlyphWeight weight, double pointSize) {
    auto& f = faces();
    std::lock_guard lock(f.mutex);
    FT_Face face = faceLocked(weight);
    if (!face || face->units_per_EM == 0) return 0;
    double scale = pointSize / face->units_per_EM;
    double width = 0;
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = nextCodePoint(utf8, i);
        if (FT_Load_Char(face, cp, FT_LOAD_NO_SCALE) == 0) width += face->glyph->metrics.horiAdvance * scale;
    }
    return width;
}

} // namespace tessel::glyph
