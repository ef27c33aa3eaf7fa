#include "platform/banglemail/bangle_message_content.h"

#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace tessel::banglemail {
namespace {

constexpr const char* kRegistryDomain = "com.corvex.banglemail.registry";

std::optional<double> registryDouble(const char* key) {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return std::nullopt;
    return (*domain)->getDouble(key);
}

uint64_t registryCount(const char* key, uint64_t fallback) {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return fallback;
    auto v = (*domain)->getInt(key);
    return v && *v >= 0 ? static_cast<uint64_t>(*v) : fallback;
}

bool setRegistryValues(std::initializer_list<std::pair<const char*, prim::Ref<prim::Number>>> values) {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return false;
    for (const auto& [key, value] : values)
        if (!(*domain)->setValue(key, value)) return false;
    return static_cast<bool>((*domain)->synchronize());
}

// The length of the UTF-8 sequence led by `c`; 1 for a byte that leads none.
size_t sequenceLength(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

} // namespace

BGMKPairedDeviceInfo BGMKCurrentPairedDeviceInfo() {
    BGMKPairedDeviceInfo info{kBGMKDefaultScreenWidth, kBGMKDefaultScreenScale};
    if (auto w = registryDouble("screenWidth"); w && *w > 0) info.screenWidth = *w;
    if (auto s = registryDouble("screenScale"); s && *s > 0) info.screenScale = *s;
    return info;
}

bool BGMKSetPairedDeviceScreen(double screenWidth, double screenScale) {
    return setRegistryValues({{"screenWidth", prim::Number::fromDouble(screenWidth)},
                              {"screenScale", prim::Number::fromDouble(screenScale)}});
}

uint64_t BGMKHTMLParserMaxContentTextLength() {
    return registryCount("maxContentTextLength", kBGMKDefaultMaxContentTextLength);
}

uint64_t BGMKHTMLParserMaxImageAttachmentsToSync() {
    return registryCount("maxImageAttachmentsToSync", kBGMKDefaultMaxImageAttachmentsToSync);
}

bool BGMKSetContentBudgets(uint64_t maxContentTextLength, uint64_t maxImageAttachmentsToSync) {
    return setRegistryValues({{"maxContentTextLength", prim::Number::fromUInt(maxContentTextLength)},
                              {"maxImageAttachmentsToSync", prim::Number::fromUInt(maxImageAttachmentsToSync)}});
}

size_t BGMKUTF16Length(std::string_view utf8) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = sequenceLength(static_cast<unsigned char>(utf8[i]));
        if (n == 1 || i + n > utf8.size()) {
            ++units;
            ++i;
            continue;
        }
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

std::string_view BGMKUTF8PrefixOfUTF16Length(std::string_view utf8, size_t maxUnits) {
    size_t units = 0, i = 0;
    while (i < utf8.size()) {
        size_t n = sequenceLength(static_cast<unsigned char>(utf8[i]));
        if (i + n > utf8.size()) n = 1;
        const size_t u = n == 4 ? 2 : 1;
        if (units + u > maxUnits) break;
        units += u;
        i += n;
    }
    return utf8.substr(0, i);
}

size_t BGMKAttributedString::length() const { return BGMKUTF16Length(text); }

void BGMKAttributedString::appendText(std::string_view utf8) { text.append(utf8); }

void BGMKAttributedString::append(const BGMKAttributedString& other) {
    const size_t base = length();
    for (auto p : other.placeholders) {
        p.offset += base;
        placeholders.push_back(std::move(p));
    }
    text += other.text;
}

} // namespace tessel::banglemail

// Not ready yet: nothing converts and no image decodes.
namespace tessel::banglemail {
std::vector<uint8_t> BGMKArchiveAttributedString(const BGMKAttributedString&) { return {}; }
std::optional<BGMKAttributedString> BGMKUnarchiveAttributedString(const std::vector<uint8_t>&) { return std::nullopt; }
std::optional<BGMKAttributedString>
BGMKContentAttributedStringHTMLParser::parseHTMLBodyEncodingMaxLengthMaxImageWidthPartiallyParsedImageAttachmentsLoadedUrlsFound(
    std::string_view, std::string_view, uint64_t, double, bool*, std::map<std::string, std::vector<uint8_t>>*,
    std::set<std::string>*) {
    return std::nullopt;
}
std::optional<BGMKAttributedString>
BGMKContentAttributedStringHTMLParser::parseHTMLBodyEncodingMaxLengthMaxImageWidthPartiallyParsedImageAttachmentsLoadedUrlsForValidation(
    std::string_view, std::string_view, uint64_t, double, bool*, std::map<std::string, std::vector<uint8_t>>*,
    const std::set<std::string>&) {
    return std::nullopt;
}
BGMKAttributedString BGMKContentAttributedStringHTMLParser::imageAttachmentAttributedStringWithContentIdImageSize(
    const std::string&, double, double) {
    return {};
}
BGMKAttributedString BGMKContentAttributedStringHTMLParser::attachmentAttributedStringWithContentId(const std::string&) {
    return {};
}
BGMKAttributedString BGMKContentAttributedStringHTMLParser::trimAttributedString(const BGMKAttributedString& text) {
    return text;
}
std::optional<BGMKImage> BGMKContentAttributedStringHTMLParser::adjustedImageMaxWidthScreenScale(const std::vector<uint8_t>&,
                                                                                                 double, double) {
    return std::nullopt;
}
} // namespace tessel::banglemail
