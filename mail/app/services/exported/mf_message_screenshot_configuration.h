// MFMessageScreenshotConfiguration: what a message snapshot looks like (the
// source mailbox in the info block, the banners, the traits, the size and
// the margins). The extensions build one in their own processes and send
// it archived, so its archived form is shared with them: a keyed archive
// whose root is a dictionary of the five coding keys.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_trait_collection.h"

namespace tessel::quillon {

inline constexpr const char* kMFCodingKeyTraitCollection = "kMFCodingKeyTraitCollection";
inline constexpr const char* kMFCodingKeyShowBanners = "kMFCodingKeyShowBanners";
inline constexpr const char* kMFCodingKeyShowSourceMailbox = "kMFCodingKeyShowSourceMailbox";
inline constexpr const char* kMFCodingKeySize = "kMFCodingKeySize";
inline constexpr const char* kMFCodingKeyMargins = "kMFCodingKeyMargins";
inline constexpr const char* kMFMessageScreenshotConfigurationErrorDomain = "MFMessageScreenshotConfigurationErrorDomain";
// The largest side of a snapshot, in points: a bigger one cannot be drawn.
inline constexpr double kMFMessageScreenshotMaximumSide = 4096;

class MFMessageScreenshotConfiguration {
public:
    MFMessageScreenshotConfiguration() = default;
    static bool supportsSecureCoding() { return true; }

    bool showSourceMailbox() const { return showSourceMailbox_; }
    void setShowSourceMailbox(bool show) { showSourceMailbox_ = show; }
    bool showBanners() const { return showBanners_; }
    void setShowBanners(bool show) { showBanners_ = show; }
    // Shared between copies, never changed once set.
    const std::shared_ptr<const tv::TVTraitCollection>& traitCollection() const { return traitCollection_; }
    void setTraitCollection(std::shared_ptr<const tv::TVTraitCollection> traits) { traitCollection_ = std::move(traits); }
    tv::TVSize size() const { return size_; }
    void setSize(tv::TVSize size) { size_ = size; }
    tv::TVEdgeInsets margins() const { return margins_; }
    void setMargins(tv::TVEdgeInsets margins) { margins_ = margins; }

    std::shared_ptr<MFMessageScreenshotConfiguration> copy() const {
        return std::make_shared<MFMessageScreenshotConfiguration>(*this);
    }
    bool operator==(const MFMessageScreenshotConfiguration& other) const;

    // The coder's dictionary (keys in the order written) and its archive.
    prim::Ref<prim::Dictionary> encodeWithCoder() const;
    prim::Result<std::vector<uint8_t>> archivedData() const;
    // Missing keys keep a new configuration's values; a key of another
    // class, a damaged value or a size no snapshot can have is an error.
    static prim::Result<std::shared_ptr<MFMessageScreenshotConfiguration>> initWithCoder(const prim::Dictionary& coder);
    static prim::Result<std::shared_ptr<MFMessageScreenshotConfiguration>> unarchivedConfiguration(
        std::span<const uint8_t> bytes);

private:
    bool showSourceMailbox_ = true;
    bool showBanners_ = true;
    std::shared_ptr<const tv::TVTraitCollection> traitCollection_;
    tv::TVSize size_{0, 0};
    tv::TVEdgeInsets margins_{};
};
using MFMessageScreenshotConfigurationRef = std::shared_ptr<MFMessageScreenshotConfiguration>;

// The archived forms of the value types: "{w, h}" and "{top, left, bottom, right}".
std::string MFStringFromSize(tv::TVSize size);
std::string MFStringFromEdgeInsets(tv::TVEdgeInsets insets);
std::optional<tv::TVSize> MFSizeFromString(const std::string& text);
std::optional<tv::TVEdgeInsets> MFEdgeInsetsFromString(const std::string& text);

// "SelectedMessages" (0), "AllMessages" (1), else "".
std::string MFMessageSelectionTypeDescription(int64_t selectionType);

} // namespace tessel::quillon
