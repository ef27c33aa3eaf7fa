#include "platform/glyphlayout/glyph_layout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <mutex>
#include <unordered_map>

#include "platform/log/log.h"

namespace tessel::glyph {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.glyphlayout", "Faces");
    return kLog;
}

// Installed by fonts-inter and fonts-dejavu-core; read-only system files,
// not the system's own data. DejaVu has no medium or semibold face: medium
// falls back to its regular face and semibold to its bold one.
struct FaceFiles {
    const char* inter;
    const char* dejavu;
};
constexpr const char* kDejaVuRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr FaceFiles kFiles[4] = {
    {"/usr/share/fonts/opentype/inter/Inter-Regular.otf", kDejaVuRegular},
    {"/usr/share/fonts/opentype/inter/Inter-Medium.otf", kDejaVuRegular},
    {"/usr/share/fonts/opentype/inter/Inter-SemiBold.otf", kDejaVuBold},
    {"/usr/share/fonts/opentype/inter/Inter-Bold.otf", kDejaVuBold},
};

// A character's glyph and advance in font units, looked up once: text is
// measured again and again while it is laid out and drawn.
struct GlyphInfo {
    FT_UInt index = 0;
    FT_Pos advance = -1; // below 0: the glyph did not load, and counts for nothing
};

// FreeType objects are not thread-safe: one lock guards the library, the
// faces and what is known of their glyphs.
struct Faces {
    std::mutex mutex;
    FT_Library library = nullptr;
    FT_Face faces[4] = {nullptr, nullptr, nullptr, nullptr};
    std::string paths[4];
    bool tried[4] = {false, false, false, false};
    std::unordered_map<char32_t, GlyphInfo> glyphs[4];
};

Faces& faces() {
    static auto* f = new Faces; // never destroyed: used until the process ends
    return *f;
}

// Under faces().mutex.
FT_Face faceLocked(GlyphWeight weight) {
    auto& f = faces();
    const int i = static_cast<int>(weight);
    if (f.tried[i]) return f.faces[i];
    f.tried[i] = true;
    if (!f.library && FT_Init_FreeType(&f.library) != 0) {
        f.library = nullptr;
        logger().error("FreeType did not start");
        return nullptr;
    }
    for (const char* path : {kFiles[i].inter, kFiles[i].dejavu}) {
        if (FT_New_Face(f.library, path, 0, &f.faces[i]) == 0) {
            f.paths[i] = path;
            return f.faces[i];
        }
        f.faces[i] = nullptr;
        logger().error("cannot load the face %{public}s", std::string(path));
    }
    return nullptr;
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

// Characters that are never drawn (Unicode's default-ignorable code
// points: joiners, direction marks and isolates, variation selectors,
// tags...): they take no glyph and no room, where a face without them
// would draw its missing-glyph box.
bool isDefaultIgnorable(char32_t cp) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const auto& r : kRanges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

// Under faces().mutex: the glyph of a character in the face of `weight`.
const GlyphInfo& glyphLocked(FT_Face face, GlyphWeight weight, char32_t cp) {
    auto& known = faces().glyphs[static_cast<int>(weight)];
    if (auto it = known.find(cp); it != known.end()) return it->second;
    GlyphInfo info;
    info.index = FT_Get_Char_Index(face, cp);
    if (FT_Load_Glyph(face, info.index, FT_LOAD_NO_SCALE) == 0) info.advance = face->glyph->metrics.horiAdvance;
    return known.emplace(cp, info).first->second;
}

// Calls `each(glyph index, advance in points)` for every character of the
// text, under the lock; false when no face loads.
template <class F>
bool walkGlyphs(std::string_view utf8, GlyphWeight weight, double pointSize, F&& each) {
    auto& f = faces();
    std::lock_guard lock(f.mutex);
    FT_Face face = faceLocked(weight);
    if (!face || face->units_per_EM == 0) return false;
    const double scale = pointSize / face->units_per_EM;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = nextCodePoint(utf8, i);
        if (isDefaultIgnorable(cp)) continue;
        const GlyphInfo& g = glyphLocked(face, weight, cp);
        if (g.advance >= 0) each(g.index, g.advance * scale);
    }
    return true;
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
    double width = 0;
    walkGlyphs(utf8, weight, pointSize, [&](FT_UInt, double advance) { width += advance; });
    return width;
}

std::string facePath(GlyphWeight weight) {
    auto& f = faces();
    std::lock_guard lock(f.mutex);
    return faceLocked(weight) ? f.paths[static_cast<int>(weight)] : std::string();
}

std::vector<PlacedGlyph> placeGlyphs(std::string_view utf8, GlyphWeight weight, double pointSize) {
    std::vector<PlacedGlyph> out;
    out.reserve(utf8.size());
    double x = 0;
    walkGlyphs(utf8, weight, pointSize, [&](FT_UInt index, double advance) {
        out.push_back({index, x});
        x += advance;
    });
    return out;
}

} // namespace tessel::glyph
