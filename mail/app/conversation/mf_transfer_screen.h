// What the conversation view and the message list ask of the move screen
// and of the stack of picked messages. Both live with the scenes, above the
// two views that show them: the scenes' transfer area implements these and
// installs their makers at start-up. While nothing is installed no stack or
// move screen is made, and the views show none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFMailboxPrediction; // mf_mailbox_prediction_controller.h
class MFTransferStack;

// Who gives the stack its default card: the message shown beside the list.
class MFTransferStackControllerDelegate {
public:
    virtual ~MFTransferStackControllerDelegate() = default;
    virtual tv::TVViewPtr snapshotViewOfCurrentlySelectedMailMessageForStackViewController(MFTransferStack&) = 0;
    virtual mail::MFMailMessageRef currentlySelectedMailMessageForStackViewController(MFTransferStack&) = 0;
};

// The stack of message cards: in the message detail column while messages
// are picked in edit mode, and beside the mailbox picker while they move.
class MFTransferStack : public tv::TVViewController {
public:
    using Maker = std::function<std::shared_ptr<MFTransferStack>()>;
    // A new stack; none while no maker is installed.
    static std::shared_ptr<MFTransferStack> make();
    static void setMaker(Maker maker);

    // Not owned: the list outlives its stack.
    virtual void setDelegate(MFTransferStackControllerDelegate* delegate) = 0;
    // The animated flag is not used: stacking is always animated.
    virtual void displayStackedViewsForMessagesAnimated(const std::vector<mail::MFMailMessageRef>& messages,
                                                        bool animated) = 0;
    void displayStackedViewsForMessagesAnimated(const std::set<mail::MFMailMessageRef>& messages, bool animated) {
        displayStackedViewsForMessagesAnimated(std::vector<mail::MFMailMessageRef>(messages.begin(), messages.end()),
                                               animated);
    }
    virtual void removeStackedViewsAnimatedCompletion(bool animated, const std::function<void()>& completion) = 0;
};

// The move screen: the mailbox picker beside the stack of the messages
// being moved.
class MFTransferScreen : public tv::TVSplitViewController {
public:
    using SelectMailboxHandler =
        std::function<void(const mail::MFMailboxUidRef& mailbox, const std::vector<mail::MFMailMessageRef>& messages)>;
    using Maker = std::function<std::shared_ptr<MFTransferScreen>(std::vector<mail::MFMailMessageRef> messages,
                                                                  uint64_t options)>;
    // A new screen for the messages, with the transfer options' bits; none
    // while no maker is installed.
    static std::shared_ptr<MFTransferScreen> make(std::vector<mail::MFMailMessageRef> messages, uint64_t options);
    static void setMaker(Maker maker);

    // The stack beside the picker (one of its own unless one was given).
    virtual std::shared_ptr<MFTransferStack> transferStack() = 0;
    virtual void setTransferStack(std::shared_ptr<MFTransferStack> stack) = 0;
    // On: the application's scenes run the push-from-left presentation.
    virtual void setUsePushFromLeftPresentation(bool push) = 0;
    virtual void setMailboxPrediction(std::shared_ptr<MFMailboxPrediction> prediction) = 0;
    virtual void setOnSelectMailbox(SelectMailboxHandler handler) = 0;
    virtual void setOnFinish(std::function<void(bool animated)> handler) = 0;
};

} // namespace tessel::quillon
