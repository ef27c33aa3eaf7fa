// The 68-point strip under the picker's navigation bar on a narrow screen
// while messages are moved: a thumbnail of the first message (a little
// pile of pages for several), the senders and the subject.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// "1,234": a count written with thousands grouping.
std::string transferFormattedCount(uint64_t count);

class TransferMailboxPickerPalette : public tv::TVView {
public:
    static constexpr double kDefaultHeight = 68;
    static constexpr double kThumbnailColumnWidth = 67;
    static constexpr double kLabelTrailingMargin = 16;
    static constexpr double kPageWidth = 35;
    static constexpr double kMaximumPageHeight = 58;
    static constexpr double kPageOffset = 2.5;
    static constexpr uint64_t kMaximumPages = 3;

    explicit TransferMailboxPickerPalette(const tv::TVRect& frame = {});
    static std::shared_ptr<TransferMailboxPickerPalette> create(const tv::TVRect& frame = {});
    std::string className() const override { return "TransferMailboxPickerPalette"; }
    static double defaultHeight() { return kDefaultHeight; }

    std::string subject() const { return subjectLabel_->text(); }
    void setSubject(const std::string& subject) { subjectLabel_->setText(subject); }
    const std::vector<std::string>& senders() const { return senders_; }
    void setSenders(std::vector<std::string> senders) { senders_ = std::move(senders); setNeedsLayout(); }
    uint64_t messageCount() const { return messageCount_; }
    void setMessageCount(uint64_t count) { messageCount_ = count; }
    const tv::TVViewPtr& messageThumbnailView() const { return messageThumbnailView_; }
    const tv::TVLabelPtr& sendersLabel() const { return sendersLabel_; }
    const tv::TVLabelPtr& subjectLabel() const { return subjectLabel_; }

    // Draws the pile: pages behind the front one are white, the front one
    // holds the view; every page has a one-pixel border.
    void setMessageThumbnailWithView(const tv::TVViewPtr& view);
    // The pages of a pile for a view of the given size and a message count,
    // back to front, in the thumbnail's coordinates.
    static std::vector<tv::TVRect> thumbnailPageRects(tv::TVSize viewSize, uint64_t messageCount, double pixelScale);

    void layoutSubviews() override;
    tv::TVRect messageThumbnailViewFrame() const;
    tv::TVRect contentRect() const;
    tv::TVSize sizeThatFits(tv::TVSize size) const override { return {size.width, kDefaultHeight}; }
    // As many names as fit in the width, then the count of the others; the
    // first name alone when not even it fits with the count. Empty: no senders.
    std::optional<std::string> senderStringForWidth(double width) const;
    // Measures a text in the senders label's font (tests set their own).
    void setTextWidthMeasure(std::function<double(const std::string&)> measure) { measure_ = std::move(measure); }

private:
    double measure(const std::string& text) const;
    bool isRightToLeft() const;

    std::vector<std::string> senders_;
    tv::TVLabelPtr sendersLabel_;
    tv::TVLabelPtr subjectLabel_;
    tv::TVViewPtr messageThumbnailView_;
    uint64_t messageCount_ = 0;
    std::function<double(const std::string&)> measure_;
};

} // namespace tessel::quillon
