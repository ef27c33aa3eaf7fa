// The triage actions that toggle a state: read or unread, flagged or not,
// junk or not for a set of messages, and muted or notified for the
// conversation of one message. Each decides from the current state which
// way it goes (its flag state: true means it removes the state) and titles
// itself to match. Muting for the first time asks what should happen to
// new messages of muted conversations. Beside them, the thread interactions
// offer mute and notify as alert actions to a host that makes the change.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mail/app/conversation/mf_triage_interaction.h"

namespace tessel::quillon {

// The user default of the mute action, and its three values.
inline constexpr const char* MutedThreadActionKey = "MutedThreadAction";
inline constexpr const char* MutedThreadActionNoNotification = "MutedThreadActionNoNotification";
inline constexpr const char* MutedThreadActionMarkAsRead = "MutedThreadActionMarkAsRead";
inline constexpr const char* MutedThreadActionDelete = "MutedThreadActionDelete";

// The mute-action numbers the muted-thread alert reports.
enum MFMutedThreadAction : int64_t {
    MFMutedThreadActionNoNotification = 1,
    MFMutedThreadActionMarkAsRead = 2,
    MFMutedThreadActionDelete = 3,
};

// The feature switch of conversation muting.
inline constexpr int64_t kMFFeatureConversationMuting = 3;

// Conversation flags of a message.
inline constexpr uint64_t kMFConversationNotify = 1;
inline constexpr uint64_t kMFConversationMute = 2;

// The alerts the platform offers for muting and notifying. The handlers
// get whether the user confirmed (and, for muting, the action chosen).
struct MFThreadAlerts {
    using MuteHandler = std::function<void(bool confirmed, int64_t action)>;
    using NotifyHandler = std::function<void(bool confirmed)>;
    static std::shared_ptr<tv::TVAlertController> mutedThreadActionAlertControllerWithHandler(MuteHandler handler);
    static std::shared_ptr<tv::TVAlertController> notifyMeConfirmationControllerWithHandler(NotifyHandler handler);
};

// Stores the preference for an action number (any other clears it);
// whether one is stored.
void MFSetMutedThreadActionPreference(int64_t action);
bool MFIsMutedThreadActionPreferenceSet();

class MFFlagChangeTriageInteraction : public MFTriageInteraction {
public:
    // True: the action removes the state.
    virtual bool flagState() const;
    // The bit of the messages' collection state this toggles (1 unread, 4 unflagged).
    virtual uint32_t messageStateFlag() const = 0;
    // Bit 1: some message is unread; bit 4: some message is unflagged.
    static uint32_t stateForMessages(const std::vector<MessageRef>& messages);

protected:
    // Through the list model when there is one, else straight to the change manager.
    void _applyMarking(void (MessageMiniMallOperations::*mark)(const std::vector<MessageRef>&),
                       const std::shared_ptr<MCSMessageOperation>& direct);
};

class MFReadTriageInteraction : public MFFlagChangeTriageInteraction {
public:
    uint32_t messageStateFlag() const override { return 1; }
    std::string title() const override;
    std::string shortTitle() const override;
    tv::TVColor color() const override;

protected:
    void _performInteraction_Internal() override;
    std::string _iconImageName() const override;
};

class MFFlagTriageInteraction : public MFFlagChangeTriageInteraction {
public:
    uint32_t messageStateFlag() const override { return 4; }
    std::string title() const override;
    std::string shortTitle() const override;
    tv::TVColor color() const override;

protected:
    void _performInteraction_Internal() override;
    std::string _iconImageName() const override;
};

class MFJunkTriageInteraction : public MFFlagChangeTriageInteraction {
public:
    uint32_t messageStateFlag() const override { return 0; }
    // Some message lies in a junk mailbox (or there are none).
    bool flagState() const override;
    std::string title() const override;
    std::string shortTitle() const override;
    tv::TVColor color() const override;

protected:
    void _performInteraction_Internal() override;
};

class MFConversationFlagTriageInteraction : public MFFlagChangeTriageInteraction {
public:
    template <class T>
    static std::shared_ptr<T> interactionWithReferenceMessage(const MessageRef& message) {
        auto interaction = interactionWithMessagesMall<T>(message ? std::vector<MessageRef>{message} : std::vector<MessageRef>{},
                                                         nullptr);
        interaction->referenceMessage_ = message;
        return interaction;
    }
    uint32_t messageStateFlag() const override { return 0; }
    const MessageRef& referenceMessage() const { return referenceMessage_; }
    std::string shortTitle() const override { return title(); }
    tv::TVColor color() const override;

protected:
    uint64_t conversationFlags() const { return referenceMessage_ ? referenceMessage_->conversationFlags() : 0; }
    MessageRef referenceMessage_;
};

class MFMuteTriageInteraction : public MFConversationFlagTriageInteraction {
public:
    bool flagState() const override { return (conversationFlags() & kMFConversationMute) != 0; }
    bool isPermitted() const override;
    std::string title() const override;
    // Asks for the mute action the first time a conversation is muted.
    void performInteractionWithCompletion(Completion completion) override;
    void _setPreferenceForAction(int64_t action) { MFSetMutedThreadActionPreference(action); }
    bool _isPreferenceForMuteActionSet() const { return MFIsMutedThreadActionPreferenceSet(); }

protected:
    void _performInteraction_Internal() override;
};

class MFNotifyTriageInteraction : public MFConversationFlagTriageInteraction {
public:
    bool flagState() const override { return (conversationFlags() & kMFConversationNotify) != 0; }
    bool isPermitted() const override { return (conversationFlags() & kMFConversationMute) == 0; }
    std::string title() const override;
    // Asks before turning notification on.
    void performInteractionWithCompletion(Completion completion) override;

protected:
    void _performInteraction_Internal() override;
};

// Mute and notify as alert actions for a host that makes the change itself
// (in its post handler).
class MFThreadInteraction {
public:
    virtual ~MFThreadInteraction() = default;
    std::function<void()> preInteractionHandler;
    std::function<void(bool)> postInteractionHandler;
    std::function<void(const std::shared_ptr<tv::TVAlertController>&)> alertPresentationHandler;
    virtual tv::TVAlertActionPtr alertActionForMessage(const mail::MFMailMessageRef&) { return nullptr; }
};

class MFMuteThreadInteraction : public MFThreadInteraction, public std::enable_shared_from_this<MFMuteThreadInteraction> {
public:
    tv::TVAlertActionPtr alertActionForMessage(const mail::MFMailMessageRef& message) override;
    void _setPreferenceForAction(int64_t action) { MFSetMutedThreadActionPreference(action); }
    bool _isPreferenceForMuteActionSet() const { return MFIsMutedThreadActionPreferenceSet(); }
};

class MFNotifyThreadInteraction : public MFThreadInteraction,
                                  public std::enable_shared_from_this<MFNotifyThreadInteraction> {
public:
    tv::TVAlertActionPtr alertActionForMessage(const mail::MFMailMessageRef& message) override;
};

} // namespace tessel::quillon
