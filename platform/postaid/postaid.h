// PostAid, the platform's mail support services, as far as the mail search
// screen asks them: the search session controller that collects what a
// search session did (engagements, opened messages, the index state its
// data source answers), the problem-report builder and interaction, and
// the mapping of account statistics kinds to e-mail providers. Main thread
// only, like the screen that drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessel::tv {
class TVViewController;
}
namespace google::protobuf {
class Message;
}
namespace qrm {
class QRMServerConnection;
}

namespace tessel::postaid {

// The metrics component of mail.
inline constexpr uint32_t kPDMailMetricsComponent = 0x45;

// The base of an application's diagnostics manager: its connection to the
// metrics service of one component, and submissions whose records are made
// when the service takes them (when it asks for the metric). Records go
// to the component's record file under TESSEL_ROOT (platform/metrics).
class PDDiagnosticManager {
public:
    using MetricGenerator = std::function<std::unique_ptr<google::protobuf::Message>()>;

    explicit PDDiagnosticManager(uint32_t component = kPDMailMetricsComponent);
    virtual ~PDDiagnosticManager();

    qrm::QRMServerConnection& qrmServerConnection();
    // Called with the identifier when the service asks for the metric,
    // before the records submitted for it are made.
    void registerQueriableMetricCallback(uint32_t identifier, std::function<void(uint32_t)> callback);
    // Keeps the generator until the service asks for the metric; then each
    // kept generator makes its record, submitted once.
    void submitWithIdentifierMetricGenerator(uint32_t identifier, MetricGenerator generator);
    // Submits a record now; false when the service takes none.
    bool QRMPostMetric(uint32_t identifier, std::unique_ptr<google::protobuf::Message> record);
    // Generators waiting for the service (tests).
    size_t pendingSubmissionCount(uint32_t identifier);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Kinds of account as the statistics know them.
enum PDMailAccountStatisticsKind : int64_t {
    PDMailAccountStatisticsKindNimbra = 1,
    PDMailAccountStatisticsKindGmail = 2,
    PDMailAccountStatisticsKindYahoo = 3,
    PDMailAccountStatisticsKindHotmail = 4,
    PDMailAccountStatisticsKindExchange = 5,
    PDMailAccountStatisticsKindIMAP = 6,
    PDMailAccountStatisticsKindPOP = 7,
    PDMailAccountStatisticsKindAOL = 8,
    PDMailAccountStatisticsKindNetease = 9,
    PDMailAccountStatisticsKindQQ = 10,
};

class PDSearchSessionController;

// What a session asks of its screen.
class PDSearchSessionControllerDataSource {
public:
    virtual ~PDSearchSessionControllerDataSource() = default;
    virtual std::shared_ptr<PDDiagnosticManager> diagnosticManager() = 0;
    virtual uint64_t numberOfMessagesLeftToIndexForSearchSessionController(PDSearchSessionController& controller) = 0;
    virtual uint64_t percentOfMessagesIndexedForSearchSessionController(PDSearchSessionController& controller) = 0;
    virtual int64_t emailProviderForSearchSessionController(PDSearchSessionController& controller) = 0;
};

// How the user used the suggestions of a search.
struct QRMMailUserSuggestionsEngagment {
    uint64_t searchTermLength = 0;
    bool topHitsPresent = false;
    bool userSelectedTopHit = false;
    bool operator==(const QRMMailUserSuggestionsEngagment&) const = default;
};

// One search of a session: the type codes of the bar's items in order,
// whether all mailboxes were searched, and the suggestions record if any.
struct PDSearchEngagement {
    std::vector<int64_t> atoms;
    bool searchScope = false;
    std::optional<QRMMailUserSuggestionsEngagment> suggestionsEngagement;
    // What the data source answered when the engagement was recorded.
    uint64_t messagesLeftToIndex = 0;
    uint64_t percentIndexed = 0;
    int64_t emailProvider = 0;
};

// A message opened (or previewed) from a session.
struct PDSearchSelection {
    bool preview = false;
    bool isTopHit = false;
    int64_t messageListIndex = 0;
    int64_t seekwellListIndex = 0;
};

// The metrics component and identifier every engagement is submitted under.
inline constexpr uint32_t kPDSearchMetricsComponent = 0x45;
inline constexpr uint32_t kPDSearchEngagementMetric = 0x450010;

class PDSearchSessionController {
public:
    // The data source is held weakly; the session ends when ended or
    // released.
    explicit PDSearchSessionController(std::weak_ptr<PDSearchSessionControllerDataSource> dataSource);
    ~PDSearchSessionController();

    // Records the engagement with the data source's current answers and
    // submits it to the metrics service (component kPDSearchMetricsComponent).
    void addNewEngagementWithAtomsSearchScopeSuggestionsEngagement(
        std::vector<int64_t> atoms, bool searchScope, std::optional<QRMMailUserSuggestionsEngagment> suggestionsEngagement);
    void recordUserDidSelectMessageIsTopHitMessageListIndexSeekwellListIndex(bool isTopHit, int64_t messageListIndex,
                                                                            int64_t seekwellListIndex);
    void recordUserDidOrbMessageIsTopHitMessageListIndexSeekwellListIndex(bool isTopHit, int64_t messageListIndex,
                                                                         int64_t seekwellListIndex);
    // Later reports are ignored.
    void endSession();

    bool isEnded() const { return ended_; }
    const std::vector<PDSearchEngagement>& engagements() const { return engagements_; }
    const std::vector<PDSearchSelection>& selections() const { return selections_; }
    std::shared_ptr<PDDiagnosticManager> diagnosticManager() const { return diagnosticManager_; }

private:
    std::weak_ptr<PDSearchSessionControllerDataSource> dataSource_;
    std::shared_ptr<PDDiagnosticManager> diagnosticManager_;
    std::vector<PDSearchEngagement> engagements_;
    std::vector<PDSearchSelection> selections_;
    bool ended_ = false;
};
using PDSearchSessionControllerRef = std::shared_ptr<PDSearchSessionController>;

// The problem-report template: what the report is filed as.
class PDBugdeskURLBuilder {
public:
    // Whether the problem-report application can be opened here: false
    // unless a test says otherwise.
    static bool canOpenBugdesk();
    static void setCanOpenBugdeskForTesting(bool can);

    std::string title;
    std::string description;
    int64_t classification = 0;
    int64_t reproducibility = 0;
    int64_t component = 0;
};

// A prompt offering the problem report; the builder block fills the
// template when the user accepts.
class PDBugdeskInteraction : public std::enable_shared_from_this<PDBugdeskInteraction> {
public:
    using Builder = std::function<void(PDBugdeskURLBuilder&)>;
    static std::shared_ptr<PDBugdeskInteraction> interactionWithTitleMessageBuilder(std::string title, std::string message,
                                                                                  Builder builder);
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    // The template as the builder fills it.
    PDBugdeskURLBuilder buildTemplate() const;

    // What the user answered the prompt.
    enum class Outcome {
        Pending,     // not answered yet
        Declined,    // "Not Now"
        Unavailable, // "Report": the template was filled, but the report
                     // application is not on this system to take it
    };
    // The prompt to present (made once): an alert with the title, the
    // message, "Not Now" and "Report".
    std::shared_ptr<tv::TVViewController> viewController();
    Outcome outcome() const { return outcome_; }
    // The template filled when the user chose to report.
    const std::optional<PDBugdeskURLBuilder>& filledTemplate() const { return filled_; }

private:
    void _answer(bool report);
    std::string title_;
    std::string message_;
    Builder builder_;
    std::shared_ptr<tv::TVViewController> viewController_;
    Outcome outcome_ = Outcome::Pending;
    std::optional<PDBugdeskURLBuilder> filled_;
};

// E-mail providers of the search reports.
enum PDEmailProvider : int64_t {
    kPDEmailProviderUnknown = 0,
    kPDEmailProviderCorvex = 1,
    kPDEmailProviderGmail = 2,
    kPDEmailProviderYahoo = 3,
    kPDEmailProviderOutlook = 4,
    kPDEmailProviderExchange = 5,
    kPDEmailProviderOther = 6,
};

class PDAccountToEmailProvider {
public:
    // Account statistics kinds 1 to 6 are the providers of the same number;
    // any other kind is unknown (0).
    static int64_t emailProviderFromAccountStatisticsKind(int64_t statisticsKind);
};

// What the differential-privacy reporter asks of the application.
class PDDifferentialPrivacyDataSource {
public:
    virtual ~PDDifferentialPrivacyDataSource() = default;
    virtual std::vector<std::string> accountsEmailAddresses() = 0;
    virtual bool isInternalDevice() = 0;
};

// Reports the domains of the senders of new mail, never the addresses:
// each sender's domain, lower-cased, leaving out the user's own addresses.
// The reports are kept in process (no collection service runs here).
class PDDifferentialPrivacyReporter {
public:
    explicit PDDifferentialPrivacyReporter(std::weak_ptr<PDDifferentialPrivacyDataSource> dataSource);
    void reportSenderDomainForMessages(const std::vector<std::string>& senderAddresses);
    // Every domain reported so far, in order (tests).
    std::vector<std::string> reportedDomains() const;

private:
    std::weak_ptr<PDDifferentialPrivacyDataSource> dataSource_;
    mutable std::mutex mutex_;
    std::vector<std::string> reported_;
};

} // namespace tessel::postaid
