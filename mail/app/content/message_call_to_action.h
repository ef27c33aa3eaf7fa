// A call to action: something found in a message that the user may act on
// (a contact card, a calendar event, an unsubscribe offer), with its texts,
// its application icon, how it asks for confirmation and what confirming or
// ignoring it does. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/message_suggestion_session_interface.h"
#include "platform/primlib/error.h"
#include "platform/primlib/object.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

enum MessageCallToActionCategory : int64_t {
    kMessageCallToActionCategoryError = -1,
    kMessageCallToActionCategoryRealtimeContact = 0,
    kMessageCallToActionCategoryRealtimeEvent = 1,
    kMessageCallToActionCategoryListUnsubscribe = 2,
};

// The word of a category in descriptions ("Error" for any unknown value).
const char* MessageCallToActionCategoryWord(int64_t category);

class MessageCallToAction : public std::enable_shared_from_this<MessageCallToAction> {
public:
    virtual ~MessageCallToAction() = default;

    // Calls to action of the suggestions, in their order; suggestions of
    // another kind (or that yield none) are skipped with a warning.
    static std::vector<MessageCallToActionRef> callsToActionFromSuggestions(
        const std::vector<prim::Ref<prim::Object>>& suggestions);

    virtual std::string className() const = 0;
    // "<Class: 0x...> 'Word' : 'title' / 'subtitle', context: ..."
    virtual std::string description() const;
    // Same object, or the same kind made from an equal context.
    virtual bool isEqualToCallToAction(const MessageCallToAction& other) const;
    bool isEqual(const MessageCallToAction& other) const { return isEqualToCallToAction(other); }
    virtual size_t hash() const;
    // -1, 0, 1: by class name, then within a kind by compareSameKind.
    int compare(const MessageCallToAction& other) const;

    std::shared_ptr<tv::TVImage> notificationAppIcon() const;
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    virtual std::optional<std::string> mixedBundleIdentifier() const { return bundleIdentifier(); }
    virtual bool hideAfterConfirming() const { return false; }

    virtual std::optional<std::string> title() const = 0;
    virtual std::optional<std::string> subtitle() const = 0;
    virtual std::optional<std::string> primaryActionTitle() const = 0;
    virtual std::optional<std::string> secondaryActionTitle() const = 0;
    virtual std::optional<std::string> supplementaryActionTitle() const { return std::nullopt; }

    // The controller that asks the user to confirm; null when the call to
    // action may be confirmed at once.
    virtual std::shared_ptr<tv::TVViewController> confirmationViewController() = 0;
    using ConfirmationHandler = std::function<void(std::shared_ptr<tv::TVViewController>)>;
    // Hands the handler confirmationViewController() at once; a kind may
    // answer later, or not at all.
    virtual void prepareConfirmationViewControllerWithHandler(ConfirmationHandler handler);
    virtual void confirm() = 0;
    virtual void ignore() = 0;

    bool isPrimaryActionCompleted() const { return primaryActionCompleted_; }
    void setPrimaryActionCompleted(bool completed) { primaryActionCompleted_ = primaryActionCompleted_ || completed; }
    int64_t category() const { return category_; }
    std::shared_ptr<MessageSuggestionSessionInterface> session() const { return session_.lock(); }
    void setSession(const std::shared_ptr<MessageSuggestionSessionInterface>& session) { session_ = session; }
    const prim::Ref<prim::Object>& context() const { return context_; }

protected:
    MessageCallToAction(int64_t category, prim::Ref<prim::Object> context)
        : category_(category), context_(std::move(context)) {}
    // Order of two calls to action of this kind. Texts are computed on
    // first use and kept: later changes of the suggestion do not show.
    virtual int compareSameKind(const MessageCallToAction& other) const;
    void reportConfirmed();
    void reportIgnored();

private:
    bool primaryActionCompleted_ = false;
    int64_t category_;
    std::weak_ptr<MessageSuggestionSessionInterface> session_;
    prim::Ref<prim::Object> context_;
};

} // namespace tessel::quillon
