#include "mail/app/content/mf_message_view_controller.h"

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/shell/mf_strings.h"
#include "platform/mailengine/mf_mime.h"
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

void MFMessageHeaderView::setHeaderBlocks(std::vector<std::shared_ptr<tv::TVView>> blocks) {
    for (const auto& old : blocks_) old->removeFromSuperview();
    blocks_ = std::move(blocks);
    double y = 0;
    for (const auto& block : blocks_) {
        auto frame = block->frame();
        block->setFrame({0, y, bounds().size.width, frame.size.height > 0 ? frame.size.height : 44});
        addSubview(block);
        y += block->frame().size.height;
    }
}

std::shared_ptr<MFMessageContentView> MFMessageViewController::messageContentView() {
    return std::static_pointer_cast<MFMessageContentView>(view());
}

void MFMessageViewController::loadView() {
    auto view = std::make_shared<MFMessageContentView>();
    setView(view);
    if (!message_) return;
    view->setFrame({0, 0, 320, 480});
    double y = 8;
    auto header = view->headerView();
    for (const auto& line : headerLinesForMessage(*message_)) {
        auto label = std::make_shared<tv::TVLabel>(tv::TVRect{{16, y}, {288, kHeaderLineHeight}});
        label->setText(line);
        header->addSubview(label);
        y += kHeaderLineHeight;
    }
    view->setHeaderHeight(y);
    auto body = std::make_shared<tv::TVLabel>(tv::TVRect{{16, y + 8}, {288, 400}});
    body->setNumberOfLines(0);
    body->setText(plainTextForMessage(*message_));
    view->addSubview(body);
    view->setHasVisibleContent(true);
}

} // namespace tessel::quillon
