// The texts of the suggestion banner for the calls to action of a message:
// a title, a subtitle, an action text and the kind of trailing accessory.
// formatterWithCallsToAction picks the formatter that fits the list (by its
// categories and, for events, by how many there are). Formatters are made
// afresh for every banner update.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/message_call_to_action.h"

namespace tessel::quillon {

enum MessageCallToActionAccessoryType : int64_t {
    kMessageCallToActionAccessoryNone = 0,
    kMessageCallToActionAccessoryDismiss = 1,
    kMessageCallToActionAccessoryDisclosure = 2,
};

class MessageCallToActionFormatter {
public:
    virtual ~MessageCallToActionFormatter() = default;
    // The formatter for the list; none when no formatter fits (a list of
    // error calls to action alone).
    static std::shared_ptr<MessageCallToActionFormatter> formatterWithCallsToAction(
        const std::vector<MessageCallToActionRef>& callsToAction);

    enum class Kind { None, Contact, Event, ListUnsubscribe, Mixed };
    static Kind formatterClassForCallsToAction(const std::vector<MessageCallToActionRef>& callsToAction);

    virtual std::optional<std::string> title() const = 0;
    virtual std::optional<std::string> subtitle() const = 0;
    virtual std::optional<std::string> actionTitle() const = 0;
    virtual int64_t accessoryType() const { return kMessageCallToActionAccessoryDismiss; }

protected:
    MessageCallToActionFormatter() = default;
};
using MessageCallToActionFormatterRef = std::shared_ptr<MessageCallToActionFormatter>;

// Stops the process with the reason: the formatters' programming errors.
[[noreturn]] void MessageCallToActionFormatterFail(const std::string& reason);

// The first call to action of a list that one kind describes: none for an
// empty list; a first one of another kind is a programming error.
template <class Kind>
std::shared_ptr<Kind> MessageCallToActionFormatterFirstOfKind(const std::vector<MessageCallToActionRef>& callsToAction) {
    if (callsToAction.empty()) return nullptr;
    auto first = std::dynamic_pointer_cast<Kind>(callsToAction.front());
    if (!first)
        MessageCallToActionFormatterFail("Unexpected object in array: " +
                                         (callsToAction.front() ? callsToAction.front()->description() : "(null)"));
    return first;
}

} // namespace tessel::quillon
