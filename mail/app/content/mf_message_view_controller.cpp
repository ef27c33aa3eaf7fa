#include "mail/app/content/mf_message_view_controller.h"

#include "mail/app/content/mf_message_loading_context_error_reporting_middleware.h"
#include "mail/app/content/mf_message_loading_context_retry_middleware.h"

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/shell/mf_strings.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::quillon {

namespace {

std::string joinAddresses(const std::vector<mail::MFAddress>& addresses) {
    std::string out;
    for (const auto& a : addresses) {
        if (!out.empty()) out += ", ";
        out += a.formatted();
    }
    return out;
}

constexpr double kParticipantLineHeight = 20;

// Until the conversation's participant header can stand among the header
// blocks, the participants show as the message's header lines.
class ParticipantLinesBlock : public MFMessageHeaderViewBlock {
public:
    std::string className() const override { return "MFMessageParticipantLinesBlock"; }
    void displayMessage(const compose::MFMessageLoadingContextRef& context) override {
        MFMessageHeaderViewBlock::displayMessage(context);
        for (const auto& label : labels_) label->removeFromSuperview();
        labels_.clear();
        auto message = context ? context->message() : nullptr;
        if (!message) return;
        for (const auto& line : MFMessageViewController::headerLinesForMessage(*message)) {
            auto label = std::make_shared<tv::TVLabel>();
            label->setText(line);
            addSubview(label);
            labels_.push_back(label);
        }
        setNeedsLayout();
    }
    void prepareForReuse() override {
        MFMessageHeaderViewBlock::prepareForReuse();
        for (const auto& label : labels_) label->removeFromSuperview();
        labels_.clear();
    }
    tv::TVSize intrinsicContentSize() const override {
        return {0, labels_.empty() ? 44 : 16 + kParticipantLineHeight * double(labels_.size())};
    }
    void layoutSubviews() override {
        MFMessageHeaderViewBlock::layoutSubviews();
        double y = 8;
        for (const auto& label : labels_) {
            label->setFrame({16, y, std::max(0.0, bounds().width() - 32), kParticipantLineHeight});
            y += kParticipantLineHeight;
        }
    }

private:
    std::vector<std::shared_ptr<tv::TVLabel>> labels_;
};

} // namespace

MFMessageLoadingContextMiddlewareMakers::RetryMaker& MFMessageLoadingContextMiddlewareMakers::retry() {
    static auto* maker = new RetryMaker([](const compose::MFMessageLoadingContextRef& context,
                                           std::function<void()> reloadHandler) -> MFMessageLoadingContextMiddlewareRef {
        return MFMessageLoadingContextRetryMiddleware::initWithLoadingContextHandler(context, std::move(reloadHandler));
    });
    return *maker;
}

MFMessageLoadingContextMiddlewareMakers::ErrorReportingMaker& MFMessageLoadingContextMiddlewareMakers::errorReporting() {
    static auto* maker =
        new ErrorReportingMaker([](const compose::MFMessageLoadingContextRef& context) -> MFMessageLoadingContextMiddlewareRef {
            return MFMessageLoadingContextErrorReportingMiddleware::initWithLoadingContext(context);
        });
    return *maker;
}

std::vector<std::string> MFMessageViewController::headerLinesForMessage(const mail::MFMailMessage& message) {
    std::vector<std::string> lines;
    lines.push_back(MFLocalizedString("FROM_HEADER") + " " + joinAddresses(message.senders()));
    if (!message.to().empty()) lines.push_back(MFLocalizedString("TO_HEADER") + " " + joinAddresses(message.to()));
    if (!message.cc().empty()) lines.push_back(MFLocalizedString("CC_HEADER") + " " + joinAddresses(message.cc()));
    lines.push_back(MFLocalizedString("SUBJECT_HEADER") + " " +
                    (message.subject().empty() ? MFLocalizedString("NO_SUBJECT") : message.subject()));
    lines.push_back(MFLocalizedString("DATE_HEADER") + " " + MailboxContentViewController::dateTextForMessage(message));
    return lines;
}

std::string MFMessageViewController::plainTextForMessage(const mail::MFMailMessage& message) {
    auto data = message.messageData();
    if (data.empty()) return {};
    return mail::MFParseMimeMessage(data).textBody();
}

MFMessageViewController::~MFMessageViewController() {
    if (contentView_) {
        contentView_->setDelegate(nullptr);
        contentView_->setDataSource(nullptr);
    }
}

// ---- Configuration -------------------------------------------------------------------------------

void MFMessageViewController::setDelegate(const std::shared_ptr<MFMessageViewControllerDelegate>& d) {
    if (d == delegate_.lock() && (d || delegate_.expired())) return;
    delegate_ = d;
    flags_ = d ? d->messageViewControllerDelegateCalls() : 0;
}

void MFMessageViewController::setMessageLoadingContext(compose::MFMessageLoadingContextRef context) {
    if (context == context_) return;
    context_ = std::move(context);
    if (contentView_) contentView_->setLoadingContext(context_);
    // The old context's middleware stops observing it as it goes.
    retryMiddleware_.reset();
    errorReportingMiddleware_.reset();
    if (!context_) return;
    std::weak_ptr<TVViewController> weak = sharedController();
    if (auto& retry = MFMessageLoadingContextMiddlewareMakers::retry())
        retryMiddleware_ = retry(context_, [weak] {
            dispatch::Queue::main()->async([weak] {
                auto self = std::static_pointer_cast<MFMessageViewController>(weak.lock());
                if (self && self->contentView_) self->contentView_->reload();
            });
        });
    if (auto& reporting = MFMessageLoadingContextMiddlewareMakers::errorReporting())
        errorReportingMiddleware_ = reporting(context_);
}

void MFMessageViewController::setAutomaticallyCollapseQuotedContent(bool collapse) {
    collapseQuoted_ = collapse;
    if (contentView_) contentView_->setAutomaticallyCollapseQuotedContent(collapse);
}

void MFMessageViewController::setConfiguredForSingleMessageDisplay(bool single) {
    single_ = single;
    messageContentView()->setShowMessageFooter(!single);
}

const MFMessageHeaderBlockRef& MFMessageViewController::participantHeader() {
    if (!participantHeader_) participantHeader_ = MFMessageHeaderViewBlock::make<ParticipantLinesBlock>({0, 0, 0, 44});
    return participantHeader_;
}

void MFMessageViewController::prepareForReuse() {
    if (participantHeader_) participantHeader_->prepareForReuse();
    if (contentView_) contentView_->prepareForReuse();
}

std::string MFMessageViewController::displayedBodyText() const {
    return contentView_ ? contentView_->plainTextBodyLabel()->text() : std::string();
}

// ---- View lifecycle ------------------------------------------------------------------------------

std::shared_ptr<MFMessageContentView> MFMessageViewController::messageContentView() {
    loadViewIfNeeded();
    return contentView_;
}

void MFMessageViewController::loadView() {
    auto view = MFMessageContentView::create(tv::TVRectZero);
    view->setDelegate(this);
    view->setDataSource(this);
    view->setLoadingContext(context_);
    view->setAutomaticallyCollapseQuotedContent(collapseQuoted_);
    contentView_ = view;
    setView(view);
}

void MFMessageViewController::viewDidAppear(bool animated) {
    tv::TVViewController::viewDidAppear(animated);
    if (contentView_ && contentView_->hasVisibleContent())
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(MFMessageContentViewDidAppearNotification,
                                                                         contentView_.get());
}

void MFMessageViewController::viewDidDisappear(bool animated) {
    tv::TVViewController::viewDidDisappear(animated);
    if (contentView_) contentView_->clearSelectedHTML();
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidChangeSelectedHTML))
        d->messageViewControllerDidChangeSelectedHTML(*this, "");
}

// ---- The content view's events -------------------------------------------------------------------

std::shared_ptr<tv::TVViewController> MFMessageViewController::presentingViewControllerForMessageContentView(
    MFMessageContentView&) {
    auto d = delegate();
    return d ? d->presentingViewControllerForMessageViewController(*this) : nullptr;
}

void MFMessageViewController::messageContentViewDidFinishLoadingMessage(MFMessageContentView&) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidFinishLoading))
        d->messageViewControllerDidFinishLoading(*this);
}

void MFMessageViewController::messageContentViewDidFinishFirstPaint(MFMessageContentView&) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidFinishFirstPaint))
        d->messageViewControllerDidFinishFirstPaint(*this);
}

void MFMessageViewController::messageContentViewDidDisplayContent(MFMessageContentView&) {
    ++displays_;
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidDisplayContent))
        d->messageViewControllerDidDisplayContent(*this);
}

void MFMessageViewController::messageContentViewDidFinishRenderingWithHeight(MFMessageContentView&, double height) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidFinishRenderingWithHeight))
        d->messageViewControllerDidFinishRenderingWithHeight(*this, height);
}

void MFMessageViewController::messageContentViewExpandQuoteAtCollapsedOffsetExpandedOffset(MFMessageContentView&,
                                                                                         tv::TVPoint collapsed,
                                                                                         tv::TVPoint expanded) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidTapShowMoreAtOffset))
        d->messageViewControllerDidTapShowMoreAtCollapsedOffsetExpandedOffset(*this, collapsed, expanded);
}

void MFMessageViewController::messageContentViewDidTapRevealActionsButton(MFMessageContentView&) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidTapRevealActionsButton))
        d->messageViewControllerDidTapRevealActionsButton(*this);
}

void MFMessageViewController::messageContentViewWillBeginZoomingMessage(MFMessageContentView&) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateWillBeginZoomingMessage))
        d->messageViewControllerContentViewWillBeginZooming(*this);
}

void MFMessageViewController::messageContentViewDidEndZoomingMessageWithOffset(MFMessageContentView&, tv::TVPoint offset) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidEndZoomingMessage))
        d->messageViewControllerContentViewDidEndZoomingMessageWithOffset(*this, offset);
}

void MFMessageViewController::messageContentViewDidChangeSelectedHTML(MFMessageContentView&,
                                                                    const std::optional<std::string>& html) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateDidChangeSelectedHTML))
        d->messageViewControllerDidChangeSelectedHTML(*this, html.value_or(""));
}

void MFMessageViewController::messageContentViewLoadingIndicatorDidChangeVisibility(MFMessageContentView&, bool visible) {
    if (auto d = delegate(); d && (flags_ & MFMessageViewControllerDelegateLoadingIndicatorDidChangeVisibility))
        d->messageViewControllerLoadingIndicatorDidChangeVisibility(*this, visible);
}

MFQuotedContentAttributionRef MFMessageViewController::messageContentViewQuotedContentAttributionForMessage(
    MFMessageContentView&, const mail::MFMailMessageRef& message) {
    auto d = delegate();
    if (!d || !(flags_ & MFMessageViewControllerDelegateMostRecentAncestorMessageForMessage))
        return MFQuotedContentAttribution::noAttribution();
    auto ancestor = d->messageViewControllerMostRecentAncestorMessageForMessage(*this, message);
    if (!ancestor || ancestor->senders().empty()) return MFQuotedContentAttribution::noAttribution();
    const std::string address = ancestor->senders().front().address;
    const std::string name = (flags_ & MFMessageViewControllerDelegateDisplayNameForEmailAddressAbbreviated)
                                 ? d->messageViewControllerDisplayNameForEmailAddressAbbreviated(*this, address, false)
                                 : address;
    if (name.empty()) return MFQuotedContentAttribution::noAttribution();
    return MFQuotedContentAttribution::attributionWithSenderName(name);
}

} // namespace tessel::quillon
