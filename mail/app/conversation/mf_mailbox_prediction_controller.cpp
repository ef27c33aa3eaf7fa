/*
 * Suggests mailboxes for a set of messages and measures how the suggestions fare. A request copies
 * its messages, queues the work and returns an unfinished prediction joined to that work by a
 * promise. The queued block asks the current predictor, resolves the IDs it gives to mailboxes and
 * fulfils the promise; the caller does not wait until it first asks for mailboxes or diagnostics.
 * Model changes and cache invalidation are queued behind the same predictions, while the
 * predictor, the counters and the last debug output sit behind a mutex so that other threads can
 * read them.
 */
#include "mail/app/conversation/mf_mailbox_prediction_controller.h"

#include <chrono>

#include "mail/app/background/upkeep/mf_mail_user_profile_provider.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mailbox_frecency_controller.h"
#include "platform/counterlog/counterlog.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/letteraid/letteraid.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "MailboxPrediction");
    return kLog;
}

constexpr const char* kTimingPrefix = "com.corvex.quillon.mailboxPrediction-ui2";

// The word becomes part of the counter keys, so changing one starts a new series. A context
// outside 1 to 6 is keyed as "null".
const char* contextWord(uint64_t context) {
    switch (context) {
    case 1: return "editMode";
    case 2: return "swipeMore";
    case 3: return "swipeAction";
    case 4: return "messageViewBarButton";
    case 5: return "messageViewSwipe";
    case 6: return "orb";
    default: return "null";
    }
}

// The application's user profile as the library's predictor asks it.
class ApplicationUserProfile : public mail::MFPredictorUserProfile {
public:
    // The profile is fetched anew for each question, so none is held here; without a profile no
    // address counts as the user's.
    bool isUserAddress(const std::string& address) override {
        auto profile = MFMailUserProfileProvider::defaultProfile();
        return profile && profile->allEmailAddresses().containsObject(address);
    }
};

} // namespace

// The zero point is arbitrary, so only differences mean anything. Start and finish times must both
// come from here to be subtracted from each other.
double MFMailboxPredictionMediaTime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// The awaited prediction.

// Cancels the work when the last prediction over it goes.
struct MFMailboxPredictionWork {
    // Shared by a prediction and its copies through one shared_ptr. Copying the struct itself is
    // forbidden because the destructor of a second instance would cancel work that others still
    // await.
    explicit MFMailboxPredictionWork(prim::Future<MFMailboxPredictionRef> f) : future(std::move(f)) {}
    MFMailboxPredictionWork(const MFMailboxPredictionWork&) = delete;
    MFMailboxPredictionWork& operator=(const MFMailboxPredictionWork&) = delete;
    prim::Future<MFMailboxPredictionRef> future;
    ~MFMailboxPredictionWork() {
        if (future.valid()) future.cancel();
    }
};

MFAsyncMailboxPrediction::MFAsyncMailboxPrediction(prim::Future<MFMailboxPredictionRef> future, uint64_t context,
                                                   double startedAt)
    : MFAsyncMailboxPrediction(std::make_shared<MFMailboxPredictionWork>(std::move(future)),
                               context, startedAt) {}

// The base gets an empty mailbox list, which stays the answer when no result arrives. future_ is
// read through the member work_, so work_ must stay declared before future_ in the class.
MFAsyncMailboxPrediction::MFAsyncMailboxPrediction(std::shared_ptr<MFMailboxPredictionWork> work, uint64_t context,
                                                   double startedAt)
    : MFMailboxPrediction({}, context), work_(std::move(work)), future_(work_->future), startedAt_(startedAt) {}

MFAsyncMailboxPrediction::~MFAsyncMailboxPrediction() = default;

bool MFAsyncMailboxPrediction::didWait() const {
    std::lock_guard lock(mutex_);
    return didWait_;
}

// The mutex is held through the wait, so another thread that asks meanwhile, even just for didWait
// or finishedAt, blocks until the first is through and then sees its outcome. Don't ask from the
// processing queue for a prediction still queued there: its block could not start until this
// returns, and the wait would time out.
void MFAsyncMailboxPrediction::_waitOnceForFutureResult() const {
    std::lock_guard lock(mutex_);
    // Asked before: what the first question got stays, so a prediction that
    // came too late stays none (the move has gone to the picker).
    if (didWait_) return;
    didWait_ = true;
    double waitStart = MFMailboxPredictionMediaTime();
    bool finished = future_.wait(std::chrono::duration_cast<dispatch::Duration>(
        std::chrono::duration<double>(kMFMailboxPredictionWaitSeconds)));
    double now = MFMailboxPredictionMediaTime();
    double waiting = now - waitStart;
    prim::Ref<prim::Error> error;
    if (finished) {
        // A finished future can still leave result_ empty: with an error, which is kept for the
        // log below, or with a null value, which sets no error at all.
        const auto& r = future_.result();
        if (r && r.value())
            result_ = r.value();
        else if (!r)
            error = r.error();
    } else {
        error = prim::Error::make("com.corvex.quillon.mailboxPrediction", kMFMailboxPredictionTimeOutCode, "TimeOut");
    }
    if (result_) {
        // Processing runs from the request to the end of the model's work, time in the queue
        // included; waiting is only what the caller spent blocked. A request made at 10.00,
        // finished at 10.12 and first asked about at 10.05 gives 0.12 processing and about 0.07
        // waiting. Asked about at 10.50, it waits hardly at all.
        double processing = result_->finishedAt() - startedAt_;
        logger().info("#MailboxPrediction Finished in %.3f secs, waited for %.3f secs", processing, waiting);
        _reportTimingForSuccess(true, processing, waiting);
    } else {
        // With no finish time to use, processing is measured up to now. Futures that ended with an
        // error or a null value come here too, so the timeOut keys count them as well.
        _reportTimingForSuccess(false, now - startedAt_, waiting);
        logger().error("#MailboxPrediction Did not get result in time, processing since %.3f secs", now - startedAt_);
    }
    if (error) {
        std::string text = error->code() == kMFMailboxPredictionTimeOutCode ? std::string("TimeOut") : error->description();
        logger().error("#MailboxPrediction Error from future: %{public}@", text);
    }
}

// For context 2 and a result in time, the first key is the prefix followed by
// ".swipeMore.success.count". It is called with mutex_ held, so it must not call anything that
// takes that lock again.
void MFAsyncMailboxPrediction::_reportTimingForSuccess(bool success, double processing, double waiting) const {
    std::string prefix = std::string(kTimingPrefix) + "." + contextWord(context_) + "." + (success ? "success" : "timeOut") + ".";
    counterlog::addValueForScalarKey(prefix + "count", 1);
    counterlog::pushValueForDistributionKey(prefix + "processingTime", processing);
    counterlog::pushValueForDistributionKey(prefix + "waitingTime", waiting);
}

// The reference outlives the lock because result_ is set at most once, during the single wait, and
// mailboxes_ is not changed here. It is valid as long as this prediction is.
const std::vector<mail::MFMailboxUidRef>& MFAsyncMailboxPrediction::mailboxes() const {
    _waitOnceForFutureResult();
    std::lock_guard lock(mutex_);
    return result_ ? result_->mailboxes() : mailboxes_;
}

std::string MFAsyncMailboxPrediction::diagnostics() const {
    _waitOnceForFutureResult();
    std::lock_guard lock(mutex_);
    return result_ ? result_->diagnostics() : std::string();
}

// Does not start a wait: it gives 0 until mailboxes() or diagnostics() has fetched a result, and
// stays 0 if that wait got none.
double MFAsyncMailboxPrediction::finishedAt() const {
    std::lock_guard lock(mutex_);
    return result_ ? result_->finishedAt() : 0;
}

// The copy has its own single wait, so it may still get a result that came too late for this one.
// Keeping startedAt_ makes its processing time count from the original request.
std::shared_ptr<MFMailboxPrediction> MFAsyncMailboxPrediction::copyForContext(uint64_t context) const {
    return std::make_shared<MFAsyncMailboxPrediction>(work_, context, startedAt_);
}

// The prediction must be owned by a shared_ptr, or shared_from_this throws. The event is recorded
// here even when the controller then declines to count it. Counting may ask for the mailboxes, so
// on a prediction not yet awaited this can block for the wait.
void MFMailboxPrediction::countEvent(int64_t event, mail::MFMailboxUidRef mailbox) {
    events_.push_back({event, mailbox});
    MFMailboxPredictionController::defaultInstance()->countEventPredictionMailbox(uint64_t(event), shared_from_this(),
                                                                                  mailbox);
}

// ---------------------------------------------------------------------------
// The controller.

std::shared_ptr<MFMailboxPredictionController> MFMailboxPredictionController::defaultInstance() {
    static std::once_flag once;
    static std::shared_ptr<MFMailboxPredictionController> instance;
    std::call_once(once, [] { instance = create(); });
    return instance;
}

MFMailboxPredictionController::MFMailboxPredictionController()
    : processingScheduler_(dispatch::Queue::create("com.corvex.quillon.MFMailboxPredictionController.processing")) {}

// The constructor is private, so make_shared cannot be used. Observing is a separate step because
// weak_from_this yields nothing until a shared_ptr owns the object.
std::shared_ptr<MFMailboxPredictionController> MFMailboxPredictionController::create() {
    std::shared_ptr<MFMailboxPredictionController> self(new MFMailboxPredictionController());
    self->library_ = mail::MFMailMessageLibrary::defaultInstance();
    self->libraryAdapter_ = std::make_shared<mail::MFMobileLibraryAdapter>(mail::MailAccount::mailAccounts(), self->library_);
    std::weak_ptr<MFMailboxPredictionController> weak = self;
    // Queued before the controller is handed out, so the first model choice runs ahead of every
    // prediction a caller can request. The library adapter must be set by then, as the model is
    // built over it.
    self->processingScheduler_->async([weak] {
        if (auto s = weak.lock()) s->_replaceMailboxPredictorIfRequired();
    });
    self->_observe();
    return self;
}

// The blocks hold the controller weakly, so observing does not keep it alive, and a notification
// that arrives after it has gone does nothing.
void MFMailboxPredictionController::_observe() {
    std::weak_ptr<MFMailboxPredictionController> weak = weak_from_this();
    auto queue = processingScheduler_;
    defaultsToken_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        gnd::kGndUserDefaultsDidChangeNotification, nullptr, nullptr, [weak, queue](const gnd::GndNotification&) {
            queue->async([weak] {
                if (auto s = weak.lock()) s->_replaceMailboxPredictorIfRequired();
            });
        });
    // Posted as the application enters the background.
    backgroundToken_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailApplicationWillSuspend, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto s = weak.lock()) s->_invalidateCache();
        });
    if (library_) {
        libraryToken_ = library_->addObserver([weak](const mail::MFLibraryNotification& n) {
            if (n.name != mail::MailMessageStoreMessagesAdded || n.messages.empty()) return;
            if (auto s = weak.lock())
                s->_invalidateCacheForAddedMessages({n.messages.begin(), n.messages.end()});
        });
    }
}

// A token of 0 means that nothing was registered.
MFMailboxPredictionController::~MFMailboxPredictionController() {
    for (auto token : {defaultsToken_, backgroundToken_})
        if (token) gnd::GndNotificationCenter::defaultCenter().removeObserver(token);
    if (library_ && libraryToken_) library_->removeObserver(libraryToken_);
}

// Meant for the serial queue: previousParams_ has no lock and relies on these calls not
// overlapping. The ordered model wins when both switches are on.
void MFMailboxPredictionController::_replaceMailboxPredictorIfRequired() {
    std::string modelClass, modelName;
    mail::MFMailboxPredictorParameters params;
    if (letteraid::mf_isFeatureEnabled(kMFMailboxPredictionFeatureOrderedModel)) {
        modelClass = mail::MFHeuristicsMailboxPredictor::kClassName;
        params = {{"mode", "ordered"}};
        modelName = "qHeuristicsOrdered";
    } else if (letteraid::mf_isFeatureEnabled(kMFMailboxPredictionFeatureWeightedModel)) {
        modelClass = mail::MFHeuristicsMailboxPredictor::kClassName;
        params = {{"mode", "weighted"}};
        modelName = "qHeuristicsWeighted";
    } else {
        // The predictor in use stays (none at start: every prediction empty).
        logger().error("#MailboxPrediction No model class configured");
        return;
    }
    // Both modes use the same class, so the parameters tell them apart: going from ordered to
    // weighted changes only "mode", yet must replace the model. A defaults change that leaves the
    // choice as it was returns here and keeps the cache.
    bool paramsChanged = !previousParams_ || *previousParams_ != params;
    if (!paramsChanged && modelClass == previousModelClass_) return;
    auto model = std::make_shared<mail::MFHeuristicsMailboxPredictor>(std::make_shared<ApplicationUserProfile>(),
                                                                     libraryAdapter_, params);
    {
        // A new caching wrapper is made along with the model, so answers cached from the former
        // one are not served. The counters change under the same lock because they carry the
        // model's name.
        std::lock_guard lock(mutex_);
        cachingPredictor_ = std::make_shared<mail::MFCachingMailboxPredictor>(model);
        eventCounters_ = {MFCtrlogEventCounter::initWithModelName(modelName)};
    }
    logger().notice("#MailboxPrediction switched model from %@ to %@",
                    previousModelClass_.empty() ? std::string("(null)") : previousModelClass_, modelClass);
    // Recorded only after the log line, which still needs the former class.
    previousModelClass_ = modelClass;
    previousParams_ = params;
}

MFMailboxPredictionRef MFMailboxPredictionController::predictForMessagesContext(
    const std::vector<mail::MFMailMessageRef>& messages, uint64_t context) {
    uint64_t limit = letteraid::mf_isFeatureEnabled(kMFMailboxPredictionFeatureThreeMailboxes) ? 3 : 1;
    return predictForMessagesLimitContextDiagnostics(messages, limit, context, false);
}

MFMailboxPredictionRef MFMailboxPredictionController::predictForMessagesLimitContextDiagnostics(
    const std::vector<mail::MFMailMessageRef>& messages, uint64_t limit, uint64_t context, bool diagnostics) {
    (void)diagnostics;
    // The block runs after this call has returned, so it needs its own copy. Five messages give
    // the first three; an empty list stays empty and is still queued.
    std::vector<mail::MFMailMessageRef> used(messages.begin(),
                                             messages.begin() + std::min(messages.size(), kMFMailboxPredictionMessageLimit));
    prim::Promise<MFMailboxPredictionRef> promise;
    // Taken before queueing, so that time spent behind other work counts as processing.
    double startedAt = MFMailboxPredictionMediaTime();
    std::weak_ptr<MFMailboxPredictionController> weak = weak_from_this();
    // If the last prediction over this work goes before the block's turn, its future is cancelled
    // and the model is not run.
    processingScheduler_->async([weak, promise, used = std::move(used), limit, context] {
        if (promise.isFinished()) return; // given up on
        auto self = weak.lock();
        if (!self) return; // the promise goes unfinished: abandoned
        promise.succeed(self->_processPredictionForMessagesLimitContext(used, limit, context));
    });
    return MFAsyncMailboxPrediction::mailboxPredictionFromFutureContextStartedAt(promise.future(), context, startedAt);
}

// Without a predictor this still returns a prediction, an empty one, so the promise succeeds and
// the caller need not wait out the limit.
MFMailboxPredictionRef MFMailboxPredictionController::_processPredictionForMessagesLimitContext(
    const std::vector<mail::MFMailMessageRef>& messages, uint64_t limit, uint64_t context) {
    auto predictor = cachingPredictor();
    std::vector<mail::MFMailboxUidRef> mailboxes;
    std::string debugOutput;
    if (predictor) {
        auto answer = predictor->predictMailboxIDsForMessages(messages, limit, false);
        // IDs that resolve to no mailbox are skipped and the rest keep their order, so a limit of
        // 3 can yield 2 mailboxes or none.
        for (const auto& id : answer.mailboxIDs)
            if (auto mailbox = _mailboxForPersistentID(id)) mailboxes.push_back(mailbox);
        if (answer.diagnostics) debugOutput = answer.diagnostics->debugOutput;
    }
    {
        // Stored before debugOutput is moved into the prediction below. An empty output replaces
        // the previous one too.
        std::lock_guard lock(mutex_);
        previousDebugOutput_ = debugOutput;
    }
    return MFMailboxPrediction::mailboxPredictionWithMailboxesContextDiagnosticsFinishedAt(
        std::move(mailboxes), context, std::move(debugOutput), MFMailboxPredictionMediaTime());
}

mail::MFMailboxUidRef MFMailboxPredictionController::_mailboxForPersistentID(const std::string& persistentID) {
    return mail::MailAccount::mailboxUidFromActiveAccountsForURL(persistentID);
}

// Asking for the mailboxes makes this block the calling thread for up to the wait limit. A
// timeout, an error and an empty answer all come back as null.
MFMailboxPredictionRef MFMailboxPredictionController::predictionForMessages(
    const std::vector<mail::MFLibraryMessageRef>& messages) {
    auto prediction = predictForMessagesContext({messages.begin(), messages.end()}, MFMailboxPredictionContextEditMode);
    return prediction->mailboxes().empty() ? nullptr : prediction;
}

void MFMailboxPredictionController::countEventPredictionMailbox(uint64_t event, const MFMailboxPredictionRef& prediction,
                                                                const mail::MFMailboxUidRef& mailbox) {
    // Tested before anything asks for the mailboxes, so with counting switched off an unfinished
    // prediction is not waited for.
    if (letteraid::mf_isFeatureEnabled(kMFMailboxPredictionFeatureNoCounting)) return;
    if (!prediction) return;
    if (event != MFMailboxPredictionEventNoPrediction && prediction->mailboxes().empty()) return;
    // Callers' mistakes: logged and not counted, so the counters stay true.
    const char* misuse = nullptr;
    // Only the first mistake found is logged. An accepted prediction with a single mailbox may
    // leave the mailbox null, since there is just one it can mean; with two or more the choice
    // would be unknown.
    if (prediction->context() == MFMailboxPredictionContextProgrammerError)
        misuse = "ContextNull is not allowed";
    else if (event == MFMailboxPredictionEventAcceptedPrediction && prediction->mailboxes().size() >= 2 && !mailbox)
        misuse = "mailbox is required when multiple predictions were generated";
    else if (event == MFMailboxPredictionEventMailboxPickerPicked && !mailbox)
        misuse = "mailbox is required when when user picked one in the picker";
    if (misuse) {
        logger().error("#MailboxPrediction %{public}s", misuse);
        return;
    }
    // Works on a copy of the list, so the lock is not held while the counters run and a model
    // change meanwhile does not disturb the loop.
    for (const auto& counter : eventCounters())
        counter->countEventContextPredictionMailbox(event, prediction->context(), prediction->mailboxes(), mailbox);
}

bool MFMailboxPredictionController::presentDebugUIFromViewController(
    const std::shared_ptr<tv::TVViewController>& viewController) {
    if (!viewController) return false;
    std::optional<std::string> algorithm;
    if (!previousModelClass_.empty()) algorithm = previousModelClass_;
    // The dismiss block is needed before the navigation controller exists, so it reads it from
    // this holder, filled in below. The pointer is weak because the navigation controller is
    // created around the debug screen; a strong one could make them keep each other alive.
    auto holder = std::make_shared<std::weak_ptr<tv::TVNavigationController>>();
    std::weak_ptr<MFMailboxPredictionController> weak = weak_from_this();
    auto debug = MailboxPredictorDebugViewController::initWithAlgoritmResultOutputDismiss(
        algorithm, std::string(), previousDebugOutput(), [holder, weak] {
            auto navigation = holder->lock();
            if (!navigation) return;
            navigation->dismissViewControllerAnimatedCompletion(true, [weak] {
                if (auto self = weak.lock()) self->currentlyPresentingDebugUI_ = false;
            });
        });
    auto navigation = tv::TVNavigationController::create(debug);
    *holder = navigation;
    navigation->setModalPresentationStyle(tv::TVModalPresentationStyle::FormSheet);
    navigation->navigationBar()->setTranslucent(false);
    // Set before presenting and cleared only once the dismissal started by the block above has
    // completed.
    currentlyPresentingDebugUI_ = true;
    viewController->presentViewControllerAnimatedCompletion(navigation, true, nullptr);
    return true;
}

// The messages are copied into the block, which runs later. Being queued, it takes effect after
// the predictions requested before it, and on whichever predictor is in use by then.
void MFMailboxPredictionController::_invalidateCacheForAddedMessages(const std::vector<mail::MFMailMessageRef>& messages) {
    if (messages.empty()) return;
    std::weak_ptr<MFMailboxPredictionController> weak = weak_from_this();
    processingScheduler_->async([weak, messages] {
        if (auto s = weak.lock())
            if (auto predictor = s->cachingPredictor()) predictor->invalidatePredictionsAffectedByMessages(messages);
    });
}

void MFMailboxPredictionController::_invalidateCache() {
    std::weak_ptr<MFMailboxPredictionController> weak = weak_from_this();
    processingScheduler_->async([weak] {
        if (auto s = weak.lock())
            if (auto predictor = s->cachingPredictor()) predictor->removeAllPredictions();
    });
}

// The returned pointer keeps the predictor alive for the caller even if a model change replaces it
// meanwhile.
std::shared_ptr<mail::MFCachingMailboxPredictor> MFMailboxPredictionController::cachingPredictor() const {
    std::lock_guard lock(mutex_);
    return cachingPredictor_;
}

std::vector<std::shared_ptr<MFMailboxPredictionEventCounter>> MFMailboxPredictionController::eventCounters() const {
    std::lock_guard lock(mutex_);
    return eventCounters_;
}

std::string MFMailboxPredictionController::previousDebugOutput() const {
    std::lock_guard lock(mutex_);
    return previousDebugOutput_;
}

// A later model change puts its own counter in place of these. That includes the first choice
// queued by create(), so let the processing queue drain before calling this.
void MFMailboxPredictionController::setEventCountersForTesting(
    std::vector<std::shared_ptr<MFMailboxPredictionEventCounter>> counters) {
    std::lock_guard lock(mutex_);
    eventCounters_ = std::move(counters);
}

} // namespace tessel::quillon
