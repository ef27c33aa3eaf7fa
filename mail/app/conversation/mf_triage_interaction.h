// A triage interaction: one user action on messages (read, flag, junk,
// move, delete, archive, mute, notify, reply, forward, …). It names and
// colours itself, offers itself as an alert action, a swipe action or a
// preview action, asks for confirmation where its kind requires it, makes
// its change through the list model or the shared change manager, and
// reports its use. Concrete kinds derive from MFTriageInteraction.
// Main thread, except the usage report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/conversation/mf_swipe_action.h"
#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_triage_action.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFTriageInteraction;

class MFTriageInteractionDelegate {
public:
    virtual ~MFTriageInteractionDelegate() = default;
    virtual tv::TVViewControllerPtr presentingViewControllerForTriageInteraction(MFTriageInteraction& interaction) = 0;
};

// A peek-and-pop action of a previewed row.
struct MFPreviewAction {
    std::string title;
    tv::TVAlertActionStyle style = tv::TVAlertActionStyle::Default;
    std::optional<tv::TVColor> color;
    std::shared_ptr<tv::TVImage> image;
    std::function<void()> handler;
};

class MFTriageInteraction : public std::enable_shared_from_this<MFTriageInteraction> {
public:
    using Completion = std::function<void(MFTriageInteraction&, bool performed)>;
    using MessageRef = mail::MFMailMessageRef;

    virtual ~MFTriageInteraction() = default;

    // An interaction of kind T over the messages; with a list model, over
    // their copies in its other mailboxes too.
    template <class T>
    static std::shared_ptr<T> interactionWithMessagesMall(const std::vector<MessageRef>& messages,
                                                          const MessageMiniMallRef& mall) {
        auto interaction = std::make_shared<T>();
        interaction->mall_ = mall;
        interaction->setMessages(mall ? mall->messagesIncludingDuplicatesForMessages(messages) : messages);
        return interaction;
    }

    bool shouldAskForConfirmation() const { return shouldAskForConfirmation_; }
    void setShouldAskForConfirmation(bool ask) { shouldAskForConfirmation_ = ask; }
    virtual bool isDestructive() const { return false; }
    bool fromSwipeMenu() const { return fromSwipeMenu_; }
    void setFromSwipeMenu(bool fromSwipeMenu) { fromSwipeMenu_ = fromSwipeMenu; }
    int32_t feature() const { return feature_; }
    void setFeature(int32_t feature) { feature_ = feature; }
    int32_t inView() const { return inView_; }
    void setInView(int32_t inView) { inView_ = inView; }
    int32_t interactionGesture() const { return interactionGesture_; }
    void setInteractionGesture(int32_t gesture) { interactionGesture_ = gesture; }
    int32_t sourceType() const { return sourceType_; }
    void setSourceType(int32_t sourceType) { sourceType_ = sourceType; }
    std::shared_ptr<MFTriageInteractionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFTriageInteractionDelegate>& delegate) { delegate_ = delegate; }
    // The view a sheet or popover of the interaction is anchored to.
    const std::shared_ptr<tv::TVView>& presentationSource() const { return presentationSource_; }
    void setPresentationSource(std::shared_ptr<tv::TVView> view) { presentationSource_ = std::move(view); }
    const std::vector<MessageRef>& messages() const { return messages_; }
    void setMessages(std::vector<MessageRef> messages) { messages_ = std::move(messages); }
    const MessageMiniMallRef& mall() const { return mall_; }

    virtual std::string title() const { return {}; }
    virtual std::string shortTitle() const { return title(); }
    virtual tv::TVColor color() const;
    virtual bool isPermitted() const { return true; }
    std::shared_ptr<tv::TVImage> icon() const;
    std::shared_ptr<tv::TVImage> miniIcon() const;

    void performInteraction() { performInteractionWithCompletion(nullptr); }
    // Kinds that ask in their own way replace it.
    virtual void performInteractionWithCompletion(Completion completion);
    tv::TVAlertActionPtr alertAction() { return alertActionWithCompletion(nullptr); }
    tv::TVAlertActionPtr alertActionWithCompletion(Completion completion);
    MFSwipeActionRef swipeAction() { return swipeActionWithCompletion(nullptr); }
    MFSwipeActionRef swipeActionWithCompletion(Completion completion);
    MFSwipeActionRef miniSwipeAction() { return miniSwipeActionWithCompletion(nullptr); }
    MFSwipeActionRef miniSwipeActionWithCompletion(Completion completion);
    MFPreviewAction previewActionItemForSwipe(bool forSwipe);

    // Built and submitted on the background-priority global queue.
    virtual void submitQRMMailFeatureEngagementReport();
    // The report as it would be submitted now.
    QRMMailFeatureEngagementReport featureEngagementReport() const;

    MFTriageInteraction() = default;

protected:
    // The change itself; every concrete kind has its own.
    virtual void _performInteraction_Internal();
    virtual bool _requiresConfirmationPrompt() const { return false; }
    virtual tv::TVAlertActionStyle _preferredAlertActionStyle() const { return tv::TVAlertActionStyle::Default; }
    virtual std::string _iconImageName() const { return {}; }
    // Whether choosing its swipe action closes the row (a move keeps it
    // open while the sheet or the picker shows).
    virtual bool _swipeActionDismissesSwipedRow() const { return true; }

    // The key, with "_PLURAL" for two or more messages, from "Main".
    std::string _pluralizedTitleStringWithPrefix(const std::string& prefix) const;
    // Through the list model when it shows messages (the rows go at once),
    // else straight to the change manager.
    void _applyDestructiveChange(const MCSChangeRef& change);
    void _presentConfirmationSheet(const std::shared_ptr<tv::TVAlertController>& sheet);
    void _performInteractionIfPermittedWithCompletion(Completion completion);

private:
    MFSwipeActionRef makeSwipeAction(bool compact, Completion completion);

    bool shouldAskForConfirmation_ = false;
    bool fromSwipeMenu_ = false;
    int32_t feature_ = 0;
    int32_t inView_ = 0;
    int32_t interactionGesture_ = 0;
    int32_t sourceType_ = 0;
    std::weak_ptr<MFTriageInteractionDelegate> delegate_;
    std::shared_ptr<tv::TVView> presentationSource_;
    std::vector<MessageRef> messages_;
    MessageMiniMallRef mall_;
};
using MFTriageInteractionRef = std::shared_ptr<MFTriageInteraction>;

} // namespace tessel::quillon
