// The least message view controller of the reading view: one message's
// headers and plain-text body in its content view, which holds the header
// view above the body, the display metrics it is laid out by, and whether
// any of the body is shown yet. The content area replaces it with the full
// hosting of message bodies. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/content/mf_message_display_metrics.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFMessageHeaderView : public tv::TVView {
public:
    std::string className() const override { return "MFMessageHeaderView"; }
    uint64_t messageFlags() const { return messageFlags_; }
    uint64_t conversationFlags() const { return conversationFlags_; }
    void setMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags) {
        messageFlags_ = messageFlags;
        conversationFlags_ = conversationFlags;
    }

private:
    uint64_t messageFlags_ = 0;
    uint64_t conversationFlags_ = 0;
};

class MFMessageContentView : public tv::TVView {
public:
    MFMessageContentView();
    std::string className() const override { return "MFMessageContentView"; }
    // Put in place on first use (a view cannot take subviews while it is
    // being made).
    const std::shared_ptr<MFMessageHeaderView>& headerView();
    const MFMessageDisplayMetricsRef& displayMetrics() const { return metrics_; }
    void setDisplayMetrics(MFMessageDisplayMetricsRef metrics) { metrics_ = std::move(metrics); }
    double headerHeight() const { return headerHeight_; }
    void setHeaderHeight(double h) { headerHeight_ = h; setNeedsLayout(); }
    bool hasVisibleContent() const { return hasVisibleContent_; }
    void setHasVisibleContent(bool v) { hasVisibleContent_ = v; }
    void layoutSubviews() override;

private:
    std::shared_ptr<MFMessageHeaderView> header_;
    MFMessageDisplayMetricsRef metrics_;
    double headerHeight_ = 88;
    bool hasVisibleContent_ = false;
};

class MFMessageViewController : public tv::TVViewController {
public:
    explicit MFMessageViewController(mail::MFMailMessageRef message = nullptr) : message_(std::move(message)) {}
    std::string className() const override { return "MFMessageViewController"; }
    const mail::MFMailMessageRef& message() const { return message_; }
    // "From: ...", "To: ...", "Cc: ...", "Subject: ...", "Date: ..." lines.
    static std::vector<std::string> headerLinesForMessage(const mail::MFMailMessage& message);
    static std::string plainTextForMessage(const mail::MFMailMessage& message);

    std::shared_ptr<MFMessageContentView> messageContentView();
    bool configuredForSingleMessageDisplay() const { return single_; }
    void setConfiguredForSingleMessageDisplay(bool single) { single_ = single; }
    void loadView() override;

private:
    mail::MFMailMessageRef message_;
    bool single_ = false;
};
using MFMessageViewControllerRef = std::shared_ptr<MFMessageViewController>;

} // namespace tessel::quillon
