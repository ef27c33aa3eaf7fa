// Predicts the mailboxes messages are likely moved to: the one shared
// controller around the mail library's predictor. It picks the model from
// LetterAid's feature switches, runs predictions on its own serial queue with
// a cache, hands out predictions that are awaited at most 0.3 s once, and
// counts what the user does with them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/app/conversation/mf_ctrlog_event_counter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mailbox_predictor.h"
#include "platform/primlib/future.h"

namespace tessel::tv {
class TVViewController;
}

namespace tessel::quillon {

inline constexpr const char* kMFMoveToPredictionTriageInteractionPredictionPresented =
    "MFMoveToPredictionTriageInteractionPredictionPresented";

// LetterAid feature switches the controller reads.
inline constexpr int64_t kMFMailboxPredictionFeatureNoCounting = 6;
inline constexpr int64_t kMFMailboxPredictionFeatureThreeMailboxes = 7;
inline constexpr int64_t kMFMailboxPredictionFeatureOrderedModel = 10;
inline constexpr int64_t kMFMailboxPredictionFeatureWeightedModel = 11;

// The error code of a prediction that did not finish in time.
inline constexpr int64_t kMFMailboxPredictionTimeOutCode = 1000000;
inline constexpr double kMFMailboxPredictionWaitSeconds = 0.3;
// At most this many of the messages feed a prediction.
inline constexpr size_t kMFMailboxPredictionMessageLimit = 3;

// Seconds of the monotonic clock (the media clock of the timings).
double MFMailboxPredictionMediaTime();

// A prediction: its mailboxes best first, the model's diagnostics, the
// context it is used in (1 to 6) and when it finished. The plain form holds
// a finished prediction.
class MFMailboxPrediction : public std::enable_shared_from_this<MFMailboxPrediction> {
public:
    MFMailboxPrediction(std::vector<mail::MFMailboxUidRef> mailboxes, uint64_t context, std::string diagnostics = {},
                        double finishedAt = 0)
        : mailboxes_(std::move(mailboxes)), diagnostics_(std::move(diagnostics)), context_(context),
          finishedAt_(finishedAt) {}
    virtual ~MFMailboxPrediction() = default;

    static std::shared_ptr<MFMailboxPrediction> mailboxPredictionWithMailboxesContextDiagnosticsFinishedAt(
        std::vector<mail::MFMailboxUidRef> mailboxes, uint64_t context, std::string diagnostics, double finishedAt) {
        return std::make_shared<MFMailboxPrediction>(std::move(mailboxes), context, std::move(diagnostics), finishedAt);
    }

    virtual const std::vector<mail::MFMailboxUidRef>& mailboxes() const { return mailboxes_; }
    virtual std::string diagnostics() const { return diagnostics_; }
    uint64_t context() const { return context_; }
    virtual double finishedAt() const { return finishedAt_; }
    virtual std::shared_ptr<MFMailboxPrediction> copyForContext(uint64_t context) const {
        return std::make_shared<MFMailboxPrediction>(mailboxes_, context, diagnostics_, finishedAt_);
    }

    // What the user did with it (events 0 to 6), with the mailbox taken if
    // any: kept here and counted through the shared controller.
    void countEvent(int64_t event, mail::MFMailboxUidRef mailbox = nullptr);
    const std::vector<std::pair<int64_t, mail::MFMailboxUidRef>>& events() const { return events_; }

protected:
    std::vector<mail::MFMailboxUidRef> mailboxes_;
    std::string diagnostics_;
    uint64_t context_;
    double finishedAt_;
    std::vector<std::pair<int64_t, mail::MFMailboxUidRef>> events_;
};
using MFStaticMailboxPrediction = MFMailboxPrediction;
using MFMailboxPredictionRef = std::shared_ptr<MFMailboxPrediction>;

struct MFMailboxPredictionWork;

// A prediction still being made: the first question for its mailboxes or
// diagnostics waits at most 0.3 s for the result; later ones never wait.
// The work is cancelled when the last prediction over it (it or a copy for
// another context) goes away.
class MFAsyncMailboxPrediction : public MFMailboxPrediction {
public:
    MFAsyncMailboxPrediction(prim::Future<MFMailboxPredictionRef> future, uint64_t context, double startedAt);
    MFAsyncMailboxPrediction(std::shared_ptr<MFMailboxPredictionWork> work, uint64_t context, double startedAt);
    ~MFAsyncMailboxPrediction() override;
    static std::shared_ptr<MFAsyncMailboxPrediction> mailboxPredictionFromFutureContextStartedAt(
        prim::Future<MFMailboxPredictionRef> future, uint64_t context, double startedAt) {
        return std::make_shared<MFAsyncMailboxPrediction>(std::move(future), context, startedAt);
    }

    const std::vector<mail::MFMailboxUidRef>& mailboxes() const override;
    std::string diagnostics() const override;
    double finishedAt() const override;
    // Over the same work and start, not waited yet.
    std::shared_ptr<MFMailboxPrediction> copyForContext(uint64_t context) const override;

    bool didWait() const;
    double startedAt() const { return startedAt_; }
    const prim::Future<MFMailboxPredictionRef>& future() const { return future_; }

private:
    void _waitOnceForFutureResult() const;
    void _reportTimingForSuccess(bool success, double processing, double waiting) const;

    std::shared_ptr<MFMailboxPredictionWork> work_;
    prim::Future<MFMailboxPredictionRef> future_;
    double startedAt_;
    mutable std::mutex mutex_;
    mutable bool didWait_ = false;
    mutable MFMailboxPredictionRef result_;
};

class MFMailboxPredictionController : public std::enable_shared_from_this<MFMailboxPredictionController> {
public:
    // The one controller of the process, made on first use.
    static std::shared_ptr<MFMailboxPredictionController> defaultInstance();
    // A controller of its own (the shared one is made this way): over every
    // mail account and the default library, observing defaults changes and
    // added messages.
    static std::shared_ptr<MFMailboxPredictionController> create();
    ~MFMailboxPredictionController();

    // Up to 3 mailboxes with feature 7 on, else 1, without diagnostics.
    MFMailboxPredictionRef predictForMessagesContext(const std::vector<mail::MFMailMessageRef>& messages,
                                                     uint64_t context);
    // Returns at once; only the first 3 messages are used.
    MFMailboxPredictionRef predictForMessagesLimitContextDiagnostics(const std::vector<mail::MFMailMessageRef>& messages,
                                                                     uint64_t limit, uint64_t context, bool diagnostics);
    // The edit-mode prediction of stored messages, awaited; none when it
    // holds no mailbox.
    MFMailboxPredictionRef predictionForMessages(const std::vector<mail::MFLibraryMessageRef>& messages);

    void countEventPrediction(uint64_t event, const MFMailboxPredictionRef& prediction) {
        countEventPredictionMailbox(event, prediction, nullptr);
    }
    void countEventPredictionMailbox(uint64_t event, const MFMailboxPredictionRef& prediction,
                                     const mail::MFMailboxUidRef& mailbox);

    // A debugging aid: the predictor debug screen with the model and the
    // last prediction's output, as a form sheet; false without a presenter.
    bool presentDebugUIFromViewController(const std::shared_ptr<tv::TVViewController>& viewController);

    // Runs on the processing queue.
    void _replaceMailboxPredictorIfRequired();
    void _invalidateCacheForAddedMessages(const std::vector<mail::MFMailMessageRef>& messages);
    void _invalidateCache();
    MFMailboxPredictionRef _processPredictionForMessagesLimitContext(const std::vector<mail::MFMailMessageRef>& messages,
                                                                     uint64_t limit, uint64_t context);
    static mail::MFMailboxUidRef _mailboxForPersistentID(const std::string& persistentID);

    bool currentlyPresentingDebugUI() const { return currentlyPresentingDebugUI_; }
    std::shared_ptr<mail::MFCachingMailboxPredictor> cachingPredictor() const;
    std::vector<std::shared_ptr<MFMailboxPredictionEventCounter>> eventCounters() const;
    std::string previousDebugOutput() const;
    const dispatch::QueuePtr& processingScheduler() const { return processingScheduler_; }
    // Tests: stand-in counters in place of the CounterLog one.
    void setEventCountersForTesting(std::vector<std::shared_ptr<MFMailboxPredictionEventCounter>> counters);

private:
    MFMailboxPredictionController();
    void _observe();

    bool currentlyPresentingDebugUI_ = false;
    std::shared_ptr<mail::MFMobileLibraryAdapter> libraryAdapter_;
    std::string previousModelClass_;
    std::optional<mail::MFMailboxPredictorParameters> previousParams_;
    dispatch::QueuePtr processingScheduler_;
    mutable std::mutex mutex_; // the three fields below
    std::shared_ptr<mail::MFCachingMailboxPredictor> cachingPredictor_;
    std::vector<std::shared_ptr<MFMailboxPredictionEventCounter>> eventCounters_;
    std::string previousDebugOutput_;
    gnd::GndObserverToken defaultsToken_ = 0;
    gnd::GndObserverToken backgroundToken_ = 0;
    int libraryToken_ = 0;
    mail::MFMailMessageLibraryRef library_;
};

} // namespace tessel::quillon
