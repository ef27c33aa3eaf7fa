/*
 * Sums up a list of several kinds in a title and a subtitle. The constructor runs format once,
 * which counts the entries by category and adds one piece per category to each text, so the
 * getters just return finished strings. Both texts are built in the same pass and so list the
 * categories in the same order.
 */
#include "mail/app/content/message_call_to_action_mixed_formatter.h"

#include <map>

#include "mail/app/content/message_call_to_action_texts.h"

namespace tessel::quillon {

MessageCallToActionMixedFormatter::MessageCallToActionMixedFormatter(std::vector<MessageCallToActionRef> callsToAction)
    : callsToAction_(std::move(callsToAction)) {
    format();
}

void MessageCallToActionMixedFormatter::format() {
    std::map<int64_t, uint64_t> counts; // ascending categories
    for (const auto& action : callsToAction_)
        if (action) ++counts[action->category()];
    // When the list has no usable entry the loop does not run, and both texts stay unset.
    const size_t n = counts.size();
    size_t i = 0;
    for (const auto& [category, count] : counts) {
        const std::string name = titleForCategory(category);
        const std::string phrase = ordinalForCategoryCount(category, count);
        // The first pass assigns both optionals, which is what lets the later passes append
        // through them.
        if (i == 0) {
            title_ = MessageCallToActionFormat(MessageCallToActionLocalized("CALL_TO_ACTION_INITIAL_ITEM"), {name});
            subtitle_ =
                MessageCallToActionFormat(MessageCallToActionLocalized("CALL_TO_ACTION_SUBTITLE_INITIAL_ITEM"), {phrase});
        } else {
            // With three categories, the second (i = 1) takes the non-final key and the third (i =
            // 2, n - 1) the final one. With two, the second is final at once.
            const char* key = i == n - 1 ? "CALL_TO_ACTION_FINAL_ITEM" : "CALL_TO_ACTION_NON_FINAL_ITEM";
            *title_ += MessageCallToActionFormat(MessageCallToActionLocalized(key), {name});
            *subtitle_ +=
                MessageCallToActionFormat(MessageCallToActionLocalized("CALL_TO_ACTION_SUBTITLE_ADDITIONAL_ITEM"), {phrase});
        }
        ++i;
    }
}

std::optional<std::string> MessageCallToActionMixedFormatter::actionTitle() const {
    return MessageCallToActionLocalized("CALL_TO_ACTION_VIEW");
}

std::string MessageCallToActionMixedFormatter::titleForCategory(int64_t category) {
    switch (category) {
    case kMessageCallToActionCategoryRealtimeContact: return MessageCallToActionLocalized("CALL_TO_ACTION_CATEGORY_CONTACTS");
    case kMessageCallToActionCategoryRealtimeEvent: return MessageCallToActionLocalized("CALL_TO_ACTION_CATEGORY_EVENTS");
    case kMessageCallToActionCategoryListUnsubscribe:
        return MessageCallToActionLocalized("CALL_TO_ACTION_CATEGORY_UNSUBSCRIBE");
    default: return "Errors";
    }
}

std::string MessageCallToActionMixedFormatter::ordinalForCategoryCount(int64_t category, uint64_t count) {
    switch (category) {
    case kMessageCallToActionCategoryRealtimeContact:
        return MessageCallToActionPluralFormat("CALL_TO_ACTION_CONTACT%1$lu%2$@", count);
    case kMessageCallToActionCategoryRealtimeEvent:
        return MessageCallToActionPluralFormat("CALL_TO_ACTION_EVENT%1$lu%2$@", count);
    case kMessageCallToActionCategoryListUnsubscribe:
        return MessageCallToActionPluralFormat("CALL_TO_ACTION_UNSUBSCRIBE%1$lu%2$@", count);
    case kMessageCallToActionCategoryError:
        // The error phrases are fixed text, so the singular is chosen here; the other categories
        // leave that to the plural format.
        return count == 1 ? std::string("1 Error")
                          : MessageCallToActionFormat("%@ Errors", {MessageCallToActionCountText(count)});
    default:
        // titleForCategory names an unknown category "Errors", but this stops the process, so
        // format cannot finish with one.
        MessageCallToActionFormatterFail("unexpected call-to-action category: " + std::to_string(category));
    }
}

} // namespace tessel::quillon
