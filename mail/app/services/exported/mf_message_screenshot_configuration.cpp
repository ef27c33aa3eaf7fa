#include "mail/app/services/exported/mf_message_screenshot_configuration.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/gnd_keyed_archiver.h"

namespace tessel::quillon {

namespace {

// The trait collection's archived form: its fields by name.
constexpr const char* kTraitHorizontal = "TVTraitHorizontalSizeClass";
constexpr const char* kTraitVertical = "TVTraitVerticalSizeClass";
constexpr const char* kTraitIdiom = "TVTraitUserInterfaceIdiom";
constexpr const char* kTraitDirection = "TVTraitLayoutDirection";
constexpr const char* kTraitScale = "TVTraitDisplayScale";
constexpr const char* kTraitContentSize = "TVTraitPreferredContentSizeCategory";

prim::Ref<prim::Error> codingError(const std::string& key, const std::string& why) {
    return prim::makeError(kMFMessageScreenshotConfigurationErrorDomain, 1, key + ": " + why);
}

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// "{a, b, ...}" of exactly `count` finite numbers.
std::optional<std::vector<double>> numbersFromString(const std::string& text, size_t count) {
    if (text.size() < 2 || text.size() > 256 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::vector<double> out;
    const char* p = text.c_str() + 1;
    const char* end = text.c_str() + text.size() - 1;
    while (p < end) {
        while (p < end && *p == ' ') ++p;
        char* stop = nullptr;
        const double v = std::strtod(p, &stop);
        if (stop == p || stop > end || !std::isfinite(v)) return std::nullopt;
        out.push_back(v);
        p = stop;
        while (p < end && *p == ' ') ++p;
        if (p < end) {
            if (*p != ',') return std::nullopt;
            ++p;
            if (p >= end) return std::nullopt;
        }
    }
    if (out.size() != count) return std::nullopt;
    return out;
}

prim::Ref<prim::Dictionary> encodeTraits(const tv::TVTraitCollection& t) {
    auto d = prim::Dictionary::make();
    d->set(kTraitHorizontal, prim::ValueArg(static_cast<int64_t>(t.horizontalSizeClass)).get());
    d->set(kTraitVertical, prim::ValueArg(static_cast<int64_t>(t.verticalSizeClass)).get());
    d->set(kTraitIdiom, prim::ValueArg(static_cast<int64_t>(t.userInterfaceIdiom)).get());
    d->set(kTraitDirection, prim::ValueArg(static_cast<int64_t>(t.layoutDirection)).get());
    d->set(kTraitScale, prim::ValueArg(t.displayScale).get());
    if (t.preferredContentSizeCategory)
        d->set(kTraitContentSize, prim::ValueArg(static_cast<int64_t>(*t.preferredContentSizeCategory)).get());
    return d;
}

prim::Result<tv::TVTraitCollection> decodeTraits(const prim::Dictionary& d) {
    tv::TVTraitCollection t;
    auto field = [&](const char* key, int64_t low, int64_t high, int64_t& out) -> bool {
        const auto v = d.get(key);
        if (!v) return true;
        const auto n = d.getInt(key);
        if (!n || *n < low || *n > high) return false;
        out = *n;
        return true;
    };
    int64_t h = 0, v = 0, idiom = -1, dir = 0;
    if (!field(kTraitHorizontal, 0, 2, h) || !field(kTraitVertical, 0, 2, v) || !field(kTraitIdiom, -1, 1, idiom) ||
        !field(kTraitDirection, 0, 1, dir))
        return codingError(kMFCodingKeyTraitCollection, "a trait out of range");
    t.horizontalSizeClass = static_cast<tv::TVUserInterfaceSizeClass>(h);
    t.verticalSizeClass = static_cast<tv::TVUserInterfaceSizeClass>(v);
    t.userInterfaceIdiom = static_cast<tv::TVUserInterfaceIdiom>(idiom);
    t.layoutDirection = static_cast<tv::TVUserInterfaceLayoutDirection>(dir);
    if (d.get(kTraitScale)) {
        const auto scale = d.getDouble(kTraitScale);
        if (!scale || !std::isfinite(*scale) || *scale < 0 || *scale > 8)
            return codingError(kMFCodingKeyTraitCollection, "a display scale out of range");
        t.displayScale = *scale;
    }
    if (d.get(kTraitContentSize)) {
        const auto c = d.getInt(kTraitContentSize);
        if (!c || *c < 0 || *c > static_cast<int64_t>(tv::TVContentSizeCategory::AccessibilityExtraExtraExtraLarge))
            return codingError(kMFCodingKeyTraitCollection, "a text size out of range");
        t.preferredContentSizeCategory = static_cast<tv::TVContentSizeCategory>(*c);
    }
    return t;
}

// A boolean number: a missing key keeps `fallback`.
prim::Result<bool> decodeBool(const prim::Dictionary& coder, const char* key, bool fallback) {
    const auto v = coder.get(key);
    if (!v) return fallback;
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
    if (auto n = prim::cast<prim::Number>(v)) return n->doubleValue() != 0;
    return codingError(key, "not a number");
}

} // namespace

std::string MFStringFromSize(tv::TVSize size) { return "{" + number(size.width) + ", " + number(size.height) + "}"; }

std::string MFStringFromEdgeInsets(tv::TVEdgeInsets i) {
    return "{" + number(i.top) + ", " + number(i.left) + ", " + number(i.bottom) + ", " + number(i.right) + "}";
}

std::optional<tv::TVSize> MFSizeFromString(const std::string& text) {
    const auto n = numbersFromString(text, 2);
    if (!n) return std::nullopt;
    return tv::TVSize{(*n)[0], (*n)[1]};
}

std::optional<tv::TVEdgeInsets> MFEdgeInsetsFromString(const std::string& text) {
    const auto n = numbersFromString(text, 4);
    if (!n) return std::nullopt;
    return tv::TVEdgeInsets{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
}

bool MFMessageScreenshotConfiguration::operator==(const MFMessageScreenshotConfiguration& o) const {
    const bool traitsEqual = (!traitCollection_ && !o.traitCollection_) ||
                             (traitCollection_ && o.traitCollection_ && *traitCollection_ == *o.traitCollection_);
    return showSourceMailbox_ == o.showSourceMailbox_ && showBanners_ == o.showBanners_ && traitsEqual &&
           size_.width == o.size_.width && size_.height == o.size_.height && margins_ == o.margins_;
}

prim::Ref<prim::Dictionary> MFMessageScreenshotConfiguration::encodeWithCoder() const {
    auto coder = prim::Dictionary::make();
    if (traitCollection_) coder->set(kMFCodingKeyTraitCollection, encodeTraits(*traitCollection_));
    coder->set(kMFCodingKeyShowBanners, prim::ValueArg(showBanners_).get());
    coder->set(kMFCodingKeyShowSourceMailbox, prim::ValueArg(showSourceMailbox_).get());
    coder->set(kMFCodingKeySize, prim::ValueArg(MFStringFromSize(size_)).get());
    coder->set(kMFCodingKeyMargins, prim::ValueArg(MFStringFromEdgeInsets(margins_)).get());
    return coder;
}

prim::Result<std::vector<uint8_t>> MFMessageScreenshotConfiguration::archivedData() const {
    return gnd::GndKeyedArchiver::archivedData(*encodeWithCoder());
}

prim::Result<MFMessageScreenshotConfigurationRef> MFMessageScreenshotConfiguration::initWithCoder(
    const prim::Dictionary& coder) {
    auto c = std::make_shared<MFMessageScreenshotConfiguration>();
    const auto source = decodeBool(coder, kMFCodingKeyShowSourceMailbox, true);
    if (!source) return source.error();
    c->showSourceMailbox_ = *source;
    const auto banners = decodeBool(coder, kMFCodingKeyShowBanners, true);
    if (!banners) return banners.error();
    c->showBanners_ = *banners;
    if (const auto v = coder.get(kMFCodingKeySize)) {
        const auto s = prim::cast<prim::String>(v);
        const auto size = s ? MFSizeFromString(s->value()) : std::nullopt;
        if (!size) return codingError(kMFCodingKeySize, "not a size");
        if (size->width < 0 || size->height < 0 || size->width > kMFMessageScreenshotMaximumSide ||
            size->height > kMFMessageScreenshotMaximumSide)
            return codingError(kMFCodingKeySize, "a size no snapshot can have");
        c->size_ = *size;
    }
    if (const auto v = coder.get(kMFCodingKeyMargins)) {
        const auto s = prim::cast<prim::String>(v);
        const auto margins = s ? MFEdgeInsetsFromString(s->value()) : std::nullopt;
        if (!margins) return codingError(kMFCodingKeyMargins, "not edge insets");
        for (double m : {margins->top, margins->left, margins->bottom, margins->right})
            if (std::abs(m) > kMFMessageScreenshotMaximumSide) return codingError(kMFCodingKeyMargins, "margins out of range");
        c->margins_ = *margins;
    }
    if (const auto v = coder.get(kMFCodingKeyTraitCollection)) {
        const auto d = prim::cast<prim::Dictionary>(v);
        if (!d) return codingError(kMFCodingKeyTraitCollection, "not a trait collection");
        auto traits = decodeTraits(*d);
        if (!traits) return traits.error();
        c->traitCollection_ = std::make_shared<const tv::TVTraitCollection>(*traits);
    }
    return c;
}

prim::Result<MFMessageScreenshotConfigurationRef> MFMessageScreenshotConfiguration::unarchivedConfiguration(
    std::span<const uint8_t> bytes) {
    auto root = gnd::GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(), bytes);
    if (!root) return root.error();
    const auto coder = prim::cast<prim::Dictionary>(*root);
    if (!coder) return codingError("root", "not a configuration");
    return initWithCoder(*coder);
}

std::string MFMessageSelectionTypeDescription(int64_t selectionType) {
    switch (selectionType) {
        case 0: return "SelectedMessages";
        case 1: return "AllMessages";
        default: return "";
    }
}

} // namespace tessel::quillon
