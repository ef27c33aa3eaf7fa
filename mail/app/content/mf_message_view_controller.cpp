#include "mail/app/content/mf_message_view_controller.h"

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/shell/mf_strings.h"
#include "platform/mailengine/mf_mime.h"
#include "platform/dispatch/dispatch.h"
#include "platform/touchviews/tv_controls.h"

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

constexpr double kHeaderLineHeight = 20;

} // namespace

std::vector<std::string> MFMessageViewController::headerLinesForMessage(const mail::MFMailMessage& message) {
    std::vector<std::string> lines;
    lines.push_back(MFLocalizedString("FROM_HEADER") + " " + joinAddresses(message.senders()));
    if (!message.to().empty()) lines.push_back(MFLocalizedString("TO_HEADER") + " " + joinAddresses(message.to()));
    if (!message.cc().empty()) lines.push_back(MFLocalizedString("CC_HEADER") + " " + joinAddresses(message.cc()));
    lines.push_back(MFLocalizedString("SUBJECT_HEADER") + " " + (message.subject().empty() ? MFLocalizedString("NO_SUBJECT") : message.subject()));
    lines.push_back(MFLocalizedString("DATE_HEADER") + " " + MailboxContentViewController::dateTextForMessage(message));
    return lines;
}

std::string MFMessageViewController::plainTextForMessage(const mail::MFMailMessage& message) {
    auto data = message.messageData();
    if (data.empty()) return {};
    return mail::MFParseMimeMessage(data).textBody();
}


MFMessageContentView::MFMessageContentView() : header_(std::make_shared<MFMessageHeaderView>()) {
    header_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth);
}

const std::shared_ptr<MFMessageHeaderView>& MFMessageContentView::headerView() {
    if (header_->superview().get() != this) {
        header_->setFrame({0, 0, bounds().width(), headerHeight_});
        addSubview(header_);
    }
    return header_;
}

void MFMessageContentView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    headerView()->setFrame({0, 0, bounds().width(), headerHeight_});
}

void MFMessageContentView::setDisplayMetrics(MFMessageDisplayMetricsRef metrics) {
    metrics_ = std::move(metrics);
    header_->setDisplayMetrics(metrics_);
}

std::shared_ptr<MFMessageContentView> MFMessageViewController::messageContentView() {
    return std::static_pointer_cast<MFMessageContentView>(view());
}

void MFMessageViewController::loadView() {
    auto view = std::make_shared<MFMessageContentView>();
    view->setFrame({0, 0, 320, 480});
    setView(view);
    rebuildContent_();
}

const MFMessageHeaderBlockRef& MFMessageViewController::participantHeader() {
    if (!participantHeader_) participantHeader_ = MFMessageHeaderViewBlock::make({0, 0, 0, 44});
    return participantHeader_;
}

void MFMessageViewController::setMessageLoadingContext(compose::MFMessageLoadingContextRef context) {
    if (context == context_) return;
    context_ = std::move(context);
    message_ = context_ ? context_->message() : nullptr;
    const uint64_t generation = ++contextGeneration_;
    if (isViewLoaded()) rebuildContent_();
    if (!context_) return;
    // Loads are reported on the loading thread; the view changes here.
    std::weak_ptr<TVViewController> weak = std::static_pointer_cast<TVViewController>(shared_from_this());
    context_->addLoadObserver(dispatch::Queue::main(), [weak, generation](const compose::MFContentItems& content) {
        auto self = std::static_pointer_cast<MFMessageViewController>(weak.lock());
        if (!self || self->contextGeneration_ != generation) return;
        self->loadViewIfNeeded();
        self->showLoadedContent_(content);
    });
    if (context_->hasLoadedSomeContent()) {
        // Shown on the next turn, as a load would be: the owner is usually
        // still configuring the cell that hosts this view.
        dispatch::Queue::main()->async([weak, generation] {
            auto self = std::static_pointer_cast<MFMessageViewController>(weak.lock());
            if (!self || self->contextGeneration_ != generation || !self->context_) return;
            self->loadViewIfNeeded();
            self->showLoadedContent_(self->context_->content());
        });
    }
}

std::string MFMessageViewController::displayedBodyText() const { return body_ ? body_->text() : std::string(); }

void MFMessageViewController::rebuildContent_() {
    auto view = std::static_pointer_cast<MFMessageContentView>(this->view());
    for (const auto& sub : std::vector<std::shared_ptr<tv::TVView>>(view->subviews()))
        if (sub != view->headerView()) sub->removeFromSuperview();
    auto header = view->headerView();
    for (const auto& sub : std::vector<std::shared_ptr<tv::TVView>>(header->subviews())) sub->removeFromSuperview();
    body_.reset();
    view->setHasVisibleContent(false);
    if (!message_) return;
    double y = 8;
    for (const auto& line : headerLinesForMessage(*message_)) {
        auto label = std::make_shared<tv::TVLabel>(tv::TVRect{{16, y}, {288, kHeaderLineHeight}});
        label->setText(line);
        header->addSubview(label);
        y += kHeaderLineHeight;
    }
    view->setHeaderHeight(y);
    body_ = std::make_shared<tv::TVLabel>(tv::TVRect{{16, y + 8}, {288, 400}});
    body_->setNumberOfLines(0);
    view->addSubview(body_);
    if (!context_) {
        // Without a loading context the stored body is read at once.
        body_->setText(plainTextForMessage(*message_));
        view->setHasVisibleContent(true);
    }
}

void MFMessageViewController::showLoadedContent_(const compose::MFContentItems& content) {
    if (!body_) return;
    std::string text;
    for (const auto& item : content)
        if (item.mimeType.rfind("text/", 0) == 0) {
            text.assign(item.data.begin(), item.data.end());
            break;
        }
    body_->setText(text);
    auto view = std::static_pointer_cast<MFMessageContentView>(this->view());
    view->setHasVisibleContent(true);
    ++displays_;
    const double width = body_->frame().width();
    const double bodyHeight = body_->sizeThatFits({width, 0}).height;
    const double height = view->headerHeight() + 16 + bodyHeight;
    auto d = delegate();
    if (!d) return;
    if (!firstPaint_) {
        firstPaint_ = true;
        d->messageViewControllerDidFinishFirstPaint(*this);
    }
    d->messageViewControllerDidDisplayContent(*this);
    d->messageViewControllerDidFinishRenderingWithHeight(*this, height);
}

} // namespace tessel::quillon
