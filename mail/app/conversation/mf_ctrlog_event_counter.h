// MFCtrlogEventCounter: counts mailbox-prediction events of one prediction
// model as CounterLog scalars
// "com.corvex.quillon.mailboxPrediction-ui2.<model>.<context>-<n>.<event>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// Numbered by hand because contextWord switches on the raw numbers, so a renumbering here has to
// be matched there. Callers pass the value as uint64_t, and one outside this list is named
// "(null)" in the key.
enum MFMailboxPredictionContext : uint64_t {
    MFMailboxPredictionContextProgrammerError = 0,
    MFMailboxPredictionContextEditMode = 1,
    MFMailboxPredictionContextSwipeMore = 2,
    MFMailboxPredictionContextSwipeAction = 3,
    MFMailboxPredictionContextMessageViewBarButton = 4,
    MFMailboxPredictionContextMessageViewSwipe = 5,
    MFMailboxPredictionContextOrb = 6,
};

// The same tie holds between these numbers and _nameForEventWasCorrect.
enum MFMailboxPredictionEvent : uint64_t {
    MFMailboxPredictionEventNoPrediction = 0,
    MFMailboxPredictionEventPresented = 1,
    MFMailboxPredictionEventAcceptedPrediction = 2,
    MFMailboxPredictionEventCanceled = 3,
    MFMailboxPredictionEventMailboxPicker = 4,
    MFMailboxPredictionEventMailboxPickerCanceled = 5,
    // Splits into two counters: one for a picked mailbox that was among the predictions, one for
    // any other pick.
    MFMailboxPredictionEventMailboxPickerPicked = 6,
};

// What a counter needs of a prediction: its mailboxes, in order. The
// prediction controller passes its prediction's `mailboxes`.
using MFMailboxPredictionMailboxes = std::vector<mail::MFMailboxUidRef>;

class MFMailboxPredictionEventCounter {
public:
    virtual ~MFMailboxPredictionEventCounter() = default;
    // The mailbox may be null, which counts as not predicted. It alters the key only for the
    // picker-picked event.
    virtual void countEventContextPredictionMailbox(uint64_t event, uint64_t context,
                                                    const MFMailboxPredictionMailboxes& prediction,
                                                    const mail::MFMailboxUidRef& mailbox) = 0;
};

class MFCtrlogEventCounter : public MFMailboxPredictionEventCounter {
public:
    explicit MFCtrlogEventCounter(std::string modelName) : modelName_(std::move(modelName)) {}
    // Each call makes a new counter, but two counters with the same model name add to the same
    // keys, since no count is kept in the object.
    static std::shared_ptr<MFCtrlogEventCounter> initWithModelName(const std::string& modelName) {
        return std::make_shared<MFCtrlogEventCounter>(modelName);
    }

    const std::string& modelName() const { return modelName_; }
    // The key is built anew at each count, so a new name applies only to events counted
    // afterwards.
    void setModelName(std::string name) { modelName_ = std::move(name); }

    void countEventContextPredictionMailbox(uint64_t event, uint64_t context,
                                            const MFMailboxPredictionMailboxes& prediction,
                                            const mail::MFMailboxUidRef& mailbox) override;

    // Builds the key without counting anything. For model "m", event 6, context 2 and three
    // predictions that include the mailbox, the part after the fixed prefix is
    // ".m.swipeMore-3.mailboxPicker.pickedPrediction".
    std::string _keyForEventContextPredictionMailbox(uint64_t event, uint64_t context,
                                                     const MFMailboxPredictionMailboxes& prediction,
                                                     const mail::MFMailboxUidRef& mailbox) const;
    static std::string _nameForContextNumPredictions(uint64_t context, uint64_t numPredictions);
    static std::string _nameForEventWasCorrect(uint64_t event, bool wasCorrect);
    // False for a null mailbox and for an empty prediction.
    static bool _predictionWasCorrectMailbox(const MFMailboxPredictionMailboxes& prediction,
                                             const mail::MFMailboxUidRef& mailbox);

private:
    // Goes into the key unchanged, so a dot in it would add a segment.
    std::string modelName_;
};

} // namespace tessel::quillon
