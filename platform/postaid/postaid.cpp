#include "platform/postaid/postaid.h"

#include <google/protobuf/struct.pb.h>

#include <atomic>

#include "platform/log/log.h"
#include "platform/metrics/metrics.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::postaid {

namespace {

std::atomic<bool> canOpenBugdesk_{false};
const log::Logger kLog("com.corvex.postaid", "bugdesk");

std::unique_ptr<google::protobuf::Struct> engagementMetric(const PDSearchEngagement& engagement) {
    auto metric = std::make_unique<google::protobuf::Struct>();
    auto& fields = *metric->mutable_fields();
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
    if (auto source = dataSource_.lock()) diagnosticManager_ = source->diagnosticManager();
}

PDSearchSessionController::~PDSearchSessionController() = default;

void PDSearchSessionController::addNewEngagementWithAtomsSearchScopeSuggestionsEngagement(
    std::vector<int64_t> atoms, bool searchScope, std::optional<QRMMailUserSuggestionsEngagment> suggestionsEngagement) {
    if (ended_) return;
    PDSearchEngagement engagement{std::move(atoms), searchScope, suggestionsEngagement};
    if (auto source = dataSource_.lock()) {
        engagement.messagesLeftToIndex = source->numberOfMessagesLeftToIndexForSearchSessionController(*this);
        engagement.percentIndexed = source->percentOfMessagesIndexedForSearchSessionController(*this);
        engagement.emailProvider = source->emailProviderForSearchSessionController(*this);
    }
    submit(engagement);
    engagements_.push_back(std::move(engagement));
}

void PDSearchSessionController::recordUserDidSelectMessageIsTopHitMessageListIndexSeekwellListIndex(
    bool isTopHit, int64_t messageListIndex, int64_t seekwellListIndex) {
    if (!ended_) selections_.push_back({false, isTopHit, messageListIndex, seekwellListIndex});
}

void PDSearchSessionController::recordUserDidOrbMessageIsTopHitMessageListIndexSeekwellListIndex(
    bool isTopHit, int64_t messageListIndex, int64_t seekwellListIndex) {
    if (!ended_) selections_.push_back({true, isTopHit, messageListIndex, seekwellListIndex});
}

void PDSearchSessionController::endSession() { ended_ = true; }

bool PDBugdeskURLBuilder::canOpenBugdesk() { return canOpenBugdesk_.load(); }

void PDBugdeskURLBuilder::setCanOpenBugdeskForTesting(bool can) { canOpenBugdesk_.store(can); }

std::shared_ptr<PDBugdeskInteraction> PDBugdeskInteraction::interactionWithTitleMessageBuilder(std::string title,
                                                                                             std::string message,
                                                                                             Builder builder) {
    auto interaction = std::make_shared<PDBugdeskInteraction>();
    interaction->title_ = std::move(title);
    interaction->message_ = std::move(message);
    interaction->builder_ = std::move(builder);
    return interaction;
}

PDBugdeskURLBuilder PDBugdeskInteraction::buildTemplate() const {
    PDBugdeskURLBuilder builder;
    if (builder_) builder_(builder);
    return builder;
}

std::shared_ptr<tv::TVViewController> PDBugdeskInteraction::viewController() {
    if (viewController_) return viewController_;
    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(title_, message_,
                                                                                     tv::TVAlertControllerStyle::Alert);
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
    filled_ = buildTemplate();
    // Nothing here takes a filled template: say so rather than pretend it went.
    outcome_ = Outcome::Unavailable;
    kLog.error("problem report \"%{public}s\" not filed: no report application on this system", filled_->title);
}

int64_t PDAccountToEmailProvider::emailProviderFromAccountStatisticsKind(int64_t statisticsKind) {
    return statisticsKind >= kPDEmailProviderCorvex && statisticsKind <= kPDEmailProviderOther ? statisticsKind
                                                                                                : kPDEmailProviderUnknown;
}

} // namespace tessel::postaid
