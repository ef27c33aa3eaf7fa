/*
 * Turns mail search sessions, problem-report prompts and sender lists into records, most of them
 * bound for the metrics service. A search engagement is completed from a weakly held data source,
 * submitted at once through a process-wide connection and then kept in its session. The diagnostic
 * manager works the other way round: it queues generators per identifier and runs them when the
 * service asks, through one callback that shares a mutex-guarded State. A problem report ends in
 * an outcome and a filled template held by the prompt, and sender domains stay in a list in
 * memory.
 */
#include "platform/postaid/postaid.h"

#include <google/protobuf/struct.pb.h>

#include <atomic>
#include <cctype>
#include <map>
#include <set>

#include "platform/log/log.h"
#include "platform/metrics/metrics.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::postaid {

namespace {

std::atomic<bool> canOpenBugdesk_{false};
const log::Logger kLog("com.corvex.postaid", "bugdesk");
const log::Logger& diagnosticsLogger() {
    static const log::Logger kDiagnosticsLog("com.corvex.postaid", "diagnostics");
    return kDiagnosticsLog;
}

// Numbers in a protobuf Struct are doubles, so counts and codes above 2^53 would lose their last
// digits. The "suggestionsEngagement" key is left out when the engagement has none, so a reader
// can tell "no record" from a record of zeros and falses.
std::unique_ptr<google::protobuf::Struct> engagementMetric(const PDSearchEngagement& engagement) {
    auto metric = std::make_unique<google::protobuf::Struct>();
    auto& fields = *metric->mutable_fields();
    // Asking for the mutable list creates it, so a search without atoms still carries "atoms" as
    // an empty list.
    auto* atoms = fields["atoms"].mutable_list_value();
    for (int64_t code : engagement.atoms) atoms->add_values()->set_number_value(static_cast<double>(code));
    fields["searchScope"].set_bool_value(engagement.searchScope);
    fields["messagesLeftToIndex"].set_number_value(static_cast<double>(engagement.messagesLeftToIndex));
    fields["percentIndexed"].set_number_value(static_cast<double>(engagement.percentIndexed));
    fields["emailProvider"].set_number_value(static_cast<double>(engagement.emailProvider));
    if (const auto& s = engagement.suggestionsEngagement) {
        auto& sub = *fields["suggestionsEngagement"].mutable_struct_value()->mutable_fields();
        sub["searchTermLength"].set_number_value(static_cast<double>(s->searchTermLength));
        sub["topHitsPresent"].set_bool_value(s->topHitsPresent);
        sub["userSelectedTopHit"].set_bool_value(s->userSelectedTopHit);
    }
    return metric;
}

// The connection is made at the first engagement and not deleted, so no destructor of it runs at
// process exit. Without a container the metric is dropped silently; the caller still keeps the
// engagement in its session.
void submit(const PDSearchEngagement& engagement) {
    // One connection for the process, like the metrics service's client.
    static auto* connection = new qrm::QRMServerConnection(kPDSearchMetricsComponent);
    auto container = qrm::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(kPDSearchEngagementMetric);
    if (!container) return;
    container->setMetric(engagementMetric(engagement));
    connection->SubmitMetric(std::move(container));
}

} // namespace

PDSearchSessionController::PDSearchSessionController(std::weak_ptr<PDSearchSessionControllerDataSource> dataSource)
    : dataSource_(std::move(dataSource)) {
    // Asked once, here: the shared pointer keeps the manager alive even after the data source is
    // gone. If the source is gone already, diagnosticManager() answers null for the whole life of
    // the session.
    if (auto source = dataSource_.lock()) diagnosticManager_ = source->diagnosticManager();
}

PDSearchSessionController::~PDSearchSessionController() = default;

void PDSearchSessionController::addNewEngagementWithAtomsSearchScopeSuggestionsEngagement(
    std::vector<int64_t> atoms, bool searchScope, std::optional<QRMMailUserSuggestionsEngagment> suggestionsEngagement) {
    if (ended_) return;
    PDSearchEngagement engagement{std::move(atoms), searchScope, suggestionsEngagement};
    // Without a data source the three index fields keep their 0, which for the provider equals
    // kPDEmailProviderUnknown. A reader of the metric cannot tell this from a source that answered
    // 0.
    if (auto source = dataSource_.lock()) {
        engagement.messagesLeftToIndex = source->numberOfMessagesLeftToIndexForSearchSessionController(*this);
        engagement.percentIndexed = source->percentOfMessagesIndexedForSearchSessionController(*this);
        engagement.emailProvider = source->emailProviderForSearchSessionController(*this);
    }
    // Submit before the push: the move empties the engagement's vector, and a metric built
    // afterwards would carry no atoms.
    submit(engagement);
    engagements_.push_back(std::move(engagement));
}

void PDSearchSessionController::recordUserDidSelectMessageIsTopHitMessageListIndexSeekwellListIndex(
    bool isTopHit, int64_t messageListIndex, int64_t seekwellListIndex) {
    // The leading false is the preview flag; the orb variant below passes true. Selections are
    // kept in the session and, unlike engagements, are not submitted.
    if (!ended_) selections_.push_back({false, isTopHit, messageListIndex, seekwellListIndex});
}

void PDSearchSessionController::recordUserDidOrbMessageIsTopHitMessageListIndexSeekwellListIndex(
    bool isTopHit, int64_t messageListIndex, int64_t seekwellListIndex) {
    if (!ended_) selections_.push_back({true, isTopHit, messageListIndex, seekwellListIndex});
}

// Nothing sets the flag back, so an ended session stays ended. What was recorded before remains
// readable.
void PDSearchSessionController::endSession() { ended_ = true; }

bool PDBugdeskURLBuilder::canOpenBugdesk() { return canOpenBugdesk_.load(); }

void PDBugdeskURLBuilder::setCanOpenBugdeskForTesting(bool can) { canOpenBugdesk_.store(can); }

std::shared_ptr<PDBugdeskInteraction> PDBugdeskInteraction::interactionWithTitleMessageBuilder(std::string title,
                                                                                             std::string message,
                                                                                             Builder builder) {
    // The object has to be owned by a shared_ptr: viewController() uses weak_from_this(), which
    // would be empty otherwise, and both buttons would then do nothing.
    auto interaction = std::make_shared<PDBugdeskInteraction>();
    interaction->title_ = std::move(title);
    interaction->message_ = std::move(message);
    interaction->builder_ = std::move(builder);
    return interaction;
}

// Each call runs the builder again on a fresh template, so side effects of the builder repeat. The
// check matters because calling an empty std::function throws; without a builder the template
// keeps its defaults.
PDBugdeskURLBuilder PDBugdeskInteraction::buildTemplate() const {
    PDBugdeskURLBuilder builder;
    if (builder_) builder_(builder);
    return builder;
}

std::shared_ptr<tv::TVViewController> PDBugdeskInteraction::viewController() {
    if (viewController_) return viewController_;
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(title_, message_,
                                                                                     tv::TVAlertControllerStyle::Alert);
    // The interaction owns the alert, which takes the actions with these handlers; a strong
    // pointer in them would close a cycle. The price is that whoever presents the alert must keep
    // the interaction alive too, or the answer is lost without a trace.
    std::weak_ptr<PDBugdeskInteraction> weak = weak_from_this();
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler("Not Now", tv::TVAlertActionStyle::Cancel,
                                                                    [weak](tv::TVAlertAction&) {
                                                                        if (auto self = weak.lock()) self->_answer(false);
                                                                    }));
    auto report = tv::TVAlertAction::actionWithTitleStyleHandler("Report", tv::TVAlertActionStyle::Default,
                                                                 [weak](tv::TVAlertAction&) {
                                                                     if (auto self = weak.lock()) self->_answer(true);
                                                                 });
    alert->addAction(report);
    alert->setPreferredAction(report);
    viewController_ = alert;
    return viewController_;
}

void PDBugdeskInteraction::_answer(bool report) {
    if (!report) {
        outcome_ = Outcome::Declined;
        return;
    }
    // The template is built at the moment of the answer, not when the prompt is made. It comes
    // before the log line because that prints the title set by the builder, which need not be the
    // alert's own title.
    filled_ = buildTemplate();
    // Nothing here takes a filled template: say so rather than pretend it went.
    outcome_ = Outcome::Unavailable;
    kLog.error("problem report \"%{public}s\" not filed: no report application on this system", filled_->title);
}

// The kind is passed through unchanged inside 1 to 6, so both enums must stay aligned number by
// number. For example, Hotmail (4) gives Outlook (4) and IMAP (6) gives Other (6), while POP (7)
// and AOL (8) fall outside and give 0.
int64_t PDAccountToEmailProvider::emailProviderFromAccountStatisticsKind(int64_t statisticsKind) {
    return statisticsKind >= kPDEmailProviderCorvex && statisticsKind <= kPDEmailProviderOther ? statisticsKind
                                                                                                : kPDEmailProviderUnknown;
}

// ---- Diagnostic manager ------------------------------------------------------

struct PDDiagnosticManager::State {
    explicit State(uint32_t component) : connection(component) {}
    qrm::QRMServerConnection connection;
    // Guards the three containers below. It is not recursive, so no callback, generator or
    // connection call is made while it is held.
    std::mutex mutex;
    std::map<uint32_t, std::function<void(uint32_t)>> callbacks;
    std::map<uint32_t, std::vector<MetricGenerator>> pending;
    // Identifiers whose callback was handed to the connection; entries are not removed, so each is
    // registered once per State.
    std::set<uint32_t> registered;

    // The one callback of the connection for an identifier: the manager's
    // own, then every record kept for it.
    void ensureRegistered(uint32_t identifier, const std::shared_ptr<State>& self) {
        {
            // The insert both tests and claims the identifier, so of two threads arriving together
            // one registers. The lock ends before the connection is called: were the callback run
            // straight from the registration, it would lock the same mutex.
            std::lock_guard lock(mutex);
            if (!registered.insert(identifier).second) return;
        }
        // The connection is a member of State, so a strong pointer in a callback it keeps would
        // hold State alive for good. With the weak one, a question arriving after the manager's
        // end is ignored.
        std::weak_ptr<State> weak = self;
        connection.RegisterQueriableMetricCallbackForIdentifier(identifier, [weak](uint32_t asked) {
            auto state = weak.lock();
            if (!state) return;
            std::function<void(uint32_t)> callback;
            std::vector<MetricGenerator> generators;
            {
                std::lock_guard lock(state->mutex);
                if (auto it = state->callbacks.find(asked); it != state->callbacks.end()) callback = it->second;
                // The swap takes the whole batch and leaves an empty one, so a generator runs for
                // one question. Two waiting generators make two records at the first question and
                // none at the second; one added while the batch runs waits for the next.
                generators.swap(state->pending[asked]);
            }
            if (callback) callback(asked);
            // An empty generator yields null, which post() refuses, so the rest of the batch still
            // goes out. A record that is not taken is not queued again.
            for (auto& generator : generators) state->post(asked, generator ? generator() : nullptr);
        });
    }

    bool post(uint32_t identifier, std::unique_ptr<google::protobuf::Message> record) {
        if (!record) return false;
        auto container = qrm::MetricFactory::getSharedMetricFactory()->newMetricContainerWithIdentifier(identifier);
        if (!container) {
            diagnosticsLogger().error("metric %u not submitted: the metrics service is not ready", identifier);
            return false;
        }
        container->setMetric(std::move(record));
        return connection.SubmitMetric(std::move(container));
    }
};

PDDiagnosticManager::PDDiagnosticManager(uint32_t component) : state_(std::make_shared<State>(component)) {}

PDDiagnosticManager::~PDDiagnosticManager() = default;

qrm::QRMServerConnection& PDDiagnosticManager::qrmServerConnection() { return state_->connection; }

void PDDiagnosticManager::registerQueriableMetricCallback(uint32_t identifier, std::function<void(uint32_t)> callback) {
    {
        std::lock_guard lock(state_->mutex);
        // Stored before registering, so a question arriving right after the registration finds the
        // callback. A second callback for the same identifier replaces the first; generators, in
        // contrast, add up.
        state_->callbacks[identifier] = std::move(callback);
    }
    state_->ensureRegistered(identifier, state_);
}

void PDDiagnosticManager::submitWithIdentifierMetricGenerator(uint32_t identifier, MetricGenerator generator) {
    {
        std::lock_guard lock(state_->mutex);
        state_->pending[identifier].push_back(std::move(generator));
    }
    state_->ensureRegistered(identifier, state_);
}

bool PDDiagnosticManager::QRMPostMetric(uint32_t identifier, std::unique_ptr<google::protobuf::Message> record) {
    return state_->post(identifier, std::move(record));
}

size_t PDDiagnosticManager::pendingSubmissionCount(uint32_t identifier) {
    std::lock_guard lock(state_->mutex);
    // find() rather than operator[], so that asking for a count adds no entry. After a question
    // the entry remains with an empty vector and counts 0.
    auto it = state_->pending.find(identifier);
    return it == state_->pending.end() ? 0 : it->second.size();
}

// ---- Differential privacy ----------------------------------------------------

PDDifferentialPrivacyReporter::PDDifferentialPrivacyReporter(std::weak_ptr<PDDifferentialPrivacyDataSource> dataSource)
    : dataSource_(std::move(dataSource)) {}

void PDDifferentialPrivacyReporter::reportSenderDomainForMessages(const std::vector<std::string>& senderAddresses) {
    auto lower = [](std::string s) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes above 0x7f are where char is signed.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Collected before mutex_ is taken, so the data source's code does not run under the lock. If
    // the source is gone the set is empty and no address is left out as the user's own.
    std::set<std::string> own;
    if (auto source = dataSource_.lock())
        for (const auto& a : source->accountsEmailAddresses()) own.insert(lower(a));
    std::lock_guard lock(mutex_);
    for (const auto& address : senderAddresses) {
        const std::string normal = lower(address);
        const auto at = normal.rfind('@');
        if (at == std::string::npos || at + 1 >= normal.size() || own.count(normal)) continue;
        reported_.push_back(normal.substr(at + 1));
    }
}

std::vector<std::string> PDDifferentialPrivacyReporter::reportedDomains() const {
    // The list is copied under the lock, so the caller's copy is not disturbed by later reports.
    std::lock_guard lock(mutex_);
    return reported_;
}

} // namespace tessel::postaid
