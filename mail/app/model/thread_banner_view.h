// ThreadBannerView: the section header above the messages when the list
// shows one conversation: a grey bar with the conversation's subject, an
// optional second text at the other end (the list's unread-count title) and
// an optional bell that tells whether the user asked to be notified of the
// thread or muted it.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_table_view_header_footer_view.h"

namespace tessel::quillon {

enum class ThreadFlagIconStyle : int { None = 0, Notify = 1, Mute = 2 };

class ThreadBannerView : public tv::TVTableViewHeaderFooterView {
public:
    explicit ThreadBannerView(const tv::TVRect& frame = {});
    // Makes the banner with its background and labels (subviews need the
    // object to be held by a shared pointer).
    static std::shared_ptr<ThreadBannerView> create(const tv::TVRect& frame = {});

    std::string className() const override { return "ThreadBannerView"; }
    static double defaultHeaderHeight() { return 32; }

    void setText(const std::string& text);
    void setAlternateText(const std::string& text);
    // 0 removes the bell; 1 and 2 show their image; other values change nothing.
    void setThreadFlagIconStyle(int style);

    // The banner keeps its own grey background; a replacement is ignored.
    std::shared_ptr<tv::TVView> backgroundView() const override { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<tv::TVView> view) override { (void)view; }
    // Takes the table's style as its own.
    void setTableView(const std::shared_ptr<tv::TVTableView>& tableView) override;

    const tv::TVLabelPtr& subjectLabel() const { return subjectLabel_; }
    const tv::TVLabelPtr& alternateLabel() const { return alternateLabel_; }
    // Null while no bell is shown.
    const tv::TVImageViewPtr& threadFlagIcon() const { return threadFlagIcon_; }

    void layoutSubviews() override;
    tv::TVRect rectForNotifyIconWithBounds(const tv::TVRect& bounds) const;
    tv::TVRect rectForAlternateLabelWithBounds(const tv::TVRect& bounds, const tv::TVRect& iconRect) const;
    tv::TVRect rectForSubjectWithBounds(const tv::TVRect& bounds, const tv::TVRect& alternateRect,
                                        const tv::TVRect& iconRect) const;

    // The bells, made once each on first use.
    static tv::TVImagePtr notifyIconImage();
    static tv::TVImagePtr muteIconImage();

protected:
    tv::TVLabelPtr _label() override { return subjectLabel_; }

private:
    void build();
    void _setThreadFlagIcon(const tv::TVImagePtr& image);

    std::shared_ptr<tv::TVView> backgroundView_;
    tv::TVLabelPtr subjectLabel_;
    tv::TVLabelPtr alternateLabel_;
    tv::TVImageViewPtr threadFlagIcon_;
};
using ThreadBannerViewPtr = std::shared_ptr<ThreadBannerView>;

} // namespace tessel::quillon
