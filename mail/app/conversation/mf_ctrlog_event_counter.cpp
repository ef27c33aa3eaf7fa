/*
 * Turns one mailbox-prediction event into a dotted key and adds 1 to the scalar counter of that
 * name. The counting method has the key built first: the chosen mailbox is compared with the
 * predicted ones, then the model name, the context word with the prediction size, and the event
 * word are joined. The model name is the only instance state; the naming helpers are static and
 * depend on their arguments alone.
 */
#include "mail/app/conversation/mf_ctrlog_event_counter.h"

#include "platform/counterlog/counterlog.h"

namespace tessel::quillon {

namespace {
// These words become part of the counter key, so changing one starts a separate counter. A value
// above 6 gives null, which the caller has to replace.
const char* contextWord(uint64_t context) {
    switch (context) {
    case 0: return "PROGRAMMER-ERROR";
    case 1: return "editMode";
    case 2: return "swipeMore";
    case 3: return "swipeAction";
    case 4: return "messageViewBarButton";
    case 5: return "messageViewSwipe";
    case 6: return "orb";
    default: return nullptr;
    }
}
} // namespace

bool MFCtrlogEventCounter::_predictionWasCorrectMailbox(const MFMailboxPredictionMailboxes& prediction,
                                                        const mail::MFMailboxUidRef& mailbox) {
    if (!mailbox) return false;
    // Null entries are skipped, and a match is decided by isEqual, not by pointer.
    for (const auto& m : prediction)
        if (m && m->isEqual(*mailbox)) return true;
    return false;
}

std::string MFCtrlogEventCounter::_nameForContextNumPredictions(uint64_t context, uint64_t numPredictions) {
    const char* word = contextWord(context);
    // Building a std::string from null is undefined, hence the substitute: context 1 with 3
    // predictions gives "editMode-3", context 9 gives "(null)-3".
    return std::string(word ? word : "(null)") + "-" + std::to_string(numPredictions);
}

std::string MFCtrlogEventCounter::_nameForEventWasCorrect(uint64_t event, bool wasCorrect) {
    switch (event) {
    case 0: return "noPrediction";
    case 1: return "presented";
    case 2: return "acceptedPrediction";
    case 3: return "canceled";
    case 4: return "mailboxPicker";
    case 5: return "mailboxPicker.canceled";
    // The one event whose name depends on wasCorrect.
    case 6: return wasCorrect ? "mailboxPicker.pickedPrediction" : "mailboxPicker.pickedOther";
    default: return "(null)";
    }
}

std::string MFCtrlogEventCounter::_keyForEventContextPredictionMailbox(uint64_t event, uint64_t context,
                                                                       const MFMailboxPredictionMailboxes& prediction,
                                                                       const mail::MFMailboxUidRef& mailbox) const {
    bool correct = _predictionWasCorrectMailbox(prediction, mailbox);
    return std::string("com.corvex.quillon.mailboxPrediction-ui2") + "." + modelName_ + "." +
           _nameForContextNumPredictions(context, prediction.size()) + "." + _nameForEventWasCorrect(event, correct);
}

void MFCtrlogEventCounter::countEventContextPredictionMailbox(uint64_t event, uint64_t context,
                                                              const MFMailboxPredictionMailboxes& prediction,
                                                              const mail::MFMailboxUidRef& mailbox) {
    counterlog::addValueForScalarKey(_keyForEventContextPredictionMailbox(event, context, prediction, mailbox), 1);
}

} // namespace tessel::quillon
