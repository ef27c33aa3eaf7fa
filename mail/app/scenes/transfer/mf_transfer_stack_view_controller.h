// The stack of message cards: in the message detail column while messages
// are picked in edit mode, and beside the mailbox picker while they are
// moved. It feeds the card engine: the container, the card area, one
// preview per message (loaded on a background queue) and, as the default
// card, a snapshot of the message that was on screen.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "mail/app/conversation/mf_transfer_screen.h"
#include "mail/app/scenes/transfer/stack_controller.h"
#include "platform/composesheet/mf_message_loading_context.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::contacts {
class CNContactStore;
}

namespace tessel::quillon {

// The card of one message: clips to its bounds and follows its superview's size.
class MFStackWrapperView : public tv::TVView {
public:
    MFStackWrapperView(const tv::TVRect& frame, compose::MFMessageLoadingContextRef context);
    std::string className() const override { return "_MFStackWrapperView"; }
    const compose::MFMessageLoadingContextRef& loadingContext() const { return loadingContext_; }
    void addWrappedView(const tv::TVViewPtr& view);

private:
    compose::MFMessageLoadingContextRef loadingContext_;
};

// The container of all cards; it keeps the card area's insets but lays out nothing.
class MFStackContainerView : public tv::TVView {
public:
    using tv::TVView::TVView;
    std::string className() const override { return "_MFStackContainerView"; }
    tv::TVEdgeInsets layoutInsets() const { return layoutInsets_; }
    void setLayoutInsets(tv::TVEdgeInsets insets) { layoutInsets_ = insets; }

private:
    tv::TVEdgeInsets layoutInsets_;
};

// The stack the list and the conversation view ask for (conversation/mf_transfer_screen.h).
class MFTransferStackViewController : public MFTransferStack, public StackDataSource, public StackDelegate {
public:
    static constexpr const char* kMessagePreviewQueueName = "com.corvex.quillon.transferStack.messagePreview";

    MFTransferStackViewController();
    ~MFTransferStackViewController() override;
    std::string className() const override { return "MFTransferStackViewController"; }

    using MFTransferStack::displayStackedViewsForMessagesAnimated;
    void displayStackedViewsForMessagesAnimated(const std::vector<mail::MFMailMessageRef>& messages, bool animated) override;
    void removeStackedViewsAnimatedCompletion(bool animated, const std::function<void()>& completion) override;

    const std::shared_ptr<StackController>& stackController() const { return stackController_; }
    void setDelegate(MFTransferStackControllerDelegate* delegate) override { delegate_ = delegate; }
    MFTransferStackControllerDelegate* delegate() const { return delegate_; }
    const std::shared_ptr<MFStackContainerView>& stackContainerView() const { return container_; }
    void setStackContainerView(std::shared_ptr<MFStackContainerView> view) { container_ = std::move(view); }
    uint64_t transferOptions() const { return transferOptions_; }
    void setTransferOptions(uint64_t options) { transferOptions_ = options; }
    tv::TVColor conversationColor() const { return conversationColor_; }
    void setConversationColor(tv::TVColor color) { conversationColor_ = color; }
    const std::shared_ptr<contacts::CNContactStore>& contactStore();
    void setContactStore(std::shared_ptr<contacts::CNContactStore> store) { contactStore_ = std::move(store); }

    // The messages on the stack, in the order they were given.
    std::vector<mail::MFMailMessageRef> stackedMessages() const;
    const tv::TVViewPtr& defaultItemSnapshotView() const { return defaultItemSnapshotView_; }
    // The title key the options and the message count choose.
    static std::string titleKeyForTransferOptionsCount(uint64_t options, size_t count);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillTransitionToSizeWithTransitionCoordinator(tv::TVSize size,
                                                           tv::TVViewControllerTransitionCoordinator& coordinator) override;

    // StackDataSource
    tv::TVViewPtr stackContainerViewForStackController(StackController&) override { return container_; }
    tv::TVEdgeInsets stackContainerViewEdgeInsetsForStackController(StackController&) override { return stackEdgeInsets(); }
    StackItem defaultItemForStackController(StackController&) override;
    tv::TVViewPtr stackControllerViewForItem(StackController&, const StackItem& item) override;
    bool stackControllerIsDataLoadedForItemInView(StackController&, const StackItem& item, const tv::TVViewPtr& view) override;
    void stackControllerLoadDataForItemInView(StackController&, const StackItem& item, const tv::TVViewPtr& view) override;
    // StackDelegate
    void stackControllerWillStartStackingViews(StackController&) override;
    void stackControllerDidStopStackingViews(StackController&) override;
    void stackControllerWillRemoveViewForItem(StackController&, const StackItem& item) override;

private:
    tv::TVEdgeInsets stackEdgeInsets() const;
    tv::TVRect stackItemRect() const;
    bool isStackControllerVisible() const;
    void updateStackController();
    void updateTitleAnimated(bool animated);
    compose::MFMessageLoadingContextRef loadingContextForItem(const StackItem& item) const;
    bool isDisplayedMessage(const StackItem& item);

    std::shared_ptr<StackController> stackController_;
    MFTransferStackControllerDelegate* delegate_ = nullptr;
    std::shared_ptr<MFStackContainerView> container_;
    tv::TVViewPtr defaultItemSnapshotView_;
    dispatch::QueuePtr messageLoadQueue_;
    // Message to its loading context, in the order the messages came.
    std::vector<std::pair<mail::MFMailMessageRef, compose::MFMessageLoadingContextRef>> loadingContexts_;
    // Message to the cancellation flag of its pending background load.
    std::vector<std::pair<mail::MFMailMessageRef, std::shared_ptr<std::atomic<bool>>>> cancellationTokens_;
    std::function<void()> removeStackedViewsCompletion_;
    uint64_t transferOptions_ = 0;
    tv::TVColor conversationColor_ = tv::TVColor::colorWithWhiteAlpha(0.87, 1);
    std::shared_ptr<contacts::CNContactStore> contactStore_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessel::quillon
