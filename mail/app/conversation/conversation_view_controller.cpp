#include "mail/app/conversation/conversation_view_controller.h"

#include <algorithm>
#include <ctime>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/shell/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::quillon {

std::shared_ptr<MFConversationViewController> MFConversationViewController::init() {
    return std::shared_ptr<MFConversationViewController>(new MFConversationViewController());
}

MFConversationViewController::MFConversationViewController()
    : mall_(MessageMiniMall::initWithObserverTag(nullptr, kMiniMallTagConversationView)),
      animation_(std::make_shared<MFConversationViewNavigationAnimationController>()) {}

void MFConversationViewController::setReferenceMessageShowingSingleMessage(mail::MFLibraryMessageRef message,
                                                                          bool singleMessage) {
    referenceMessage_ = std::move(message);
    singleMessage_ = singleMessage;
    messages_.clear();
    selectedIndex_ = 0;
    if (referenceMessage_) {
        auto library = referenceMessage_->library();
        if (!singleMessage_ && library && referenceMessage_->conversationID() != 0) {
            auto criterion = mail::MFMessageCriterion::criterionForConversationIDs({referenceMessage_->conversationID()});
            messages_ = library->messagesMatchingCriterion(criterion.get(), mail::MFSortOrder::DateReceivedAscending);
            messages_.erase(std::remove_if(messages_.begin(), messages_.end(),
                                           [](const auto& m) { return m->messageFlags() & mail::kMFMessageFlagDeleted; }),
                            messages_.end());
        }
        auto id = referenceMessage_->libraryID();
        auto it = std::find_if(messages_.begin(), messages_.end(), [id](const auto& m) { return m->libraryID() == id; });
        if (it == messages_.end()) {
            messages_ = {referenceMessage_};
            selectedIndex_ = 0;
        } else {
            selectedIndex_ = static_cast<size_t>(it - messages_.begin());
        }
    }
    mall_->setCurrentMessage(referenceMessage_);
    if (isViewLoaded()) reloadMessageViews();
    if (referenceMessage_) gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailConversationViewDidShow, this);
}

mail::MFLibraryMessageRef MFConversationViewController::targetMessageForBarButtonTriage() const {
    if (messages_.empty()) return referenceMessage_;
    return messages_[std::min(selectedIndex_, messages_.size() - 1)];
}

void MFConversationViewController::arrowControlsViewDidTapButtonWithDirection(MFArrowControlsView&, int64_t direction) {
    if (direction != -1 && direction != 1) return;
    if (direction == 1 && selectedIndex_ + 1 < messages_.size()) {
        ++selectedIndex_;
        return;
    }
    if (direction == -1 && selectedIndex_ > 0 && !messages_.empty()) {
        --selectedIndex_;
        return;
    }
    if (auto d = delegate_.lock()) {
        if (d->conversationViewControllerAdvanceToConversationInDirection(*this, direction)) return;
    }
    ++bounces_;
}

std::shared_ptr<tv::TVView> MFConversationViewController::collectionView() {
    loadViewIfNeeded();
    return collectionView_;
}

void MFConversationViewController::loadView() {
    auto view = std::make_shared<tv::TVView>(tv::TVRect{{0, 0}, {320, 480}});
    collectionView_ = std::make_shared<tv::TVView>(view->bounds());
    view->addSubview(collectionView_);
    emptyLabel_ = std::make_shared<tv::TVLabel>(tv::TVRect{{16, 16}, {288, 20}});
    emptyLabel_->setText(MFLocalizedString("NO_MESSAGE_SELECTED"));
    view->addSubview(emptyLabel_);
    setView(view);
    reloadMessageViews();
}

void MFConversationViewController::reloadMessageViews() {
    auto children = childViewControllers();
    for (const auto& child : children) {
        child->willMoveToParentViewController(nullptr);
        if (auto v = child->viewIfLoaded()) v->removeFromSuperview();
        child->removeFromParentViewController();
    }
    emptyLabel_->setHidden(!messages_.empty());
    double y = 0;
    double width = collectionView_->bounds().size.width;
    for (const auto& message : messages_) {
        auto child = std::make_shared<MFMessageViewController>(message);
        addChildViewController(child);
        auto v = child->view();
        auto frame = v->frame();
        v->setFrame({{0, y}, {width, frame.size.height}});
        collectionView_->addSubview(v);
        child->didMoveToParentViewController(this);
        y += frame.size.height;
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            kMFMailConversationViewChildMessageViewDidDisplayContent, child.get());
    }
}

void MFConversationViewController::viewDidAppear(bool animated) {
    TVViewController::viewDidAppear(animated);
    if (referenceMessage_) gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFMailConversationViewDidShow, this);
}

} // namespace tessel::quillon
