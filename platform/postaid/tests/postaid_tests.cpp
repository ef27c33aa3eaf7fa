/*
 * Runs the search session, the bug report prompt, the account kind mapping, the diagnostics
 * manager and the sender domain reporter through their public calls. Small fake data sources stand
 * in for the application, and a test changes or drops its fake to see when the code under test
 * reads it. The two tests that read metric records back delete their component's file before they
 * start, because they compare exact record counts and values.
 */
#include "platform/postaid/postaid.h"

#include <google/protobuf/struct.pb.h>
#include <gtest/gtest.h>

#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_alert_controller.h"

#include <filesystem>

#include "platform/metrics/metrics.h"

namespace {

using namespace tessel::postaid;

// The answers are plain public fields, so a test can change them between two calls on the session.
class Source : public PDSearchSessionControllerDataSource {
public:
    std::shared_ptr<PDDiagnosticManager> manager = std::make_shared<PDDiagnosticManager>();
    uint64_t left = 7;
    uint64_t percent = 93;
    std::shared_ptr<PDDiagnosticManager> diagnosticManager() override { return manager; }
    uint64_t numberOfMessagesLeftToIndexForSearchSessionController(PDSearchSessionController&) override { return left; }
    uint64_t percentOfMessagesIndexedForSearchSessionController(PDSearchSessionController&) override { return percent; }
    int64_t emailProviderForSearchSessionController(PDSearchSessionController&) override { return 2; }
};

TEST(PostAidSearchSession, EngagementsCarryTheDataSourcesAnswersAndReachTheMetricsService) {
    // Records outlive a test run in this file, and leftovers would break the count of two below.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(qrm::MetricRecordsPath(kPDSearchMetricsComponent));
    auto source = std::make_shared<Source>();
    PDSearchSessionController session(source);
    EXPECT_EQ(session.diagnosticManager(), source->manager);
    session.addNewEngagementWithAtomsSearchScopeSuggestionsEngagement({0, 3}, true, QRMMailUserSuggestionsEngagment{4, true, false});
    // Changed between the engagements to show that each one copies the answers when it is added:
    // the first keeps 7, the second gets 0.
    source->left = 0;
    session.addNewEngagementWithAtomsSearchScopeSuggestionsEngagement({9}, false, std::nullopt);
    // The two calls differ in their numbers, so a swap of the list indexes or of the entries would
    // show below.
    session.recordUserDidSelectMessageIsTopHitMessageListIndexSeekwellListIndex(true, 2, 5);
    session.recordUserDidOrbMessageIsTopHitMessageListIndexSeekwellListIndex(true, 1, 0);
    session.endSession();
    // An ended session takes nothing more.
    session.addNewEngagementWithAtomsSearchScopeSuggestionsEngagement({1}, true, std::nullopt);
    // Refused like the engagement before it, which is why both lists still hold two entries.
    session.recordUserDidSelectMessageIsTopHitMessageListIndexSeekwellListIndex(false, 0, 0);

    ASSERT_EQ(session.engagements().size(), 2u);
    EXPECT_EQ(session.engagements()[0].atoms, (std::vector<int64_t>{0, 3}));
    EXPECT_EQ(session.engagements()[0].messagesLeftToIndex, 7u);
    EXPECT_EQ(session.engagements()[0].percentIndexed, 93u);
    EXPECT_EQ(session.engagements()[0].emailProvider, 2);
    EXPECT_EQ(session.engagements()[1].messagesLeftToIndex, 0u);
    EXPECT_FALSE(session.engagements()[1].suggestionsEngagement);
    // Selecting and orbing fill one list in call order, and only the preview flag tells them
    // apart.
    ASSERT_EQ(session.selections().size(), 2u);
    EXPECT_FALSE(session.selections()[0].preview);
    EXPECT_TRUE(session.selections()[1].preview);
    EXPECT_EQ(session.selections()[0].messageListIndex, 2);
    EXPECT_EQ(session.selections()[0].seekwellListIndex, 5);

    std::vector<qrm::MetricRecord> records;
    ASSERT_TRUE(qrm::ReadMetricRecords(kPDSearchMetricsComponent, &records));
    // Two engagements and two selections leave two records here, so the selections add none of
    // their own to this count.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].identifier, kPDSearchEngagementMetric);
    google::protobuf::Struct metric;
    // The payload is a serialized Struct, so the fields are read by name and each number comes
    // back as a double.
    ASSERT_TRUE(metric.ParseFromString(records[0].payload));
    const auto& fields = metric.fields();
    // The size is asserted before values(1) is read. A protobuf map's at() ends the program when
    // the key is missing, so a lost field stops the whole run.
    ASSERT_EQ(fields.at("atoms").list_value().values_size(), 2);
    EXPECT_EQ(fields.at("atoms").list_value().values(1).number_value(), 3);
    EXPECT_TRUE(fields.at("searchScope").bool_value());
    EXPECT_EQ(fields.at("suggestionsEngagement").struct_value().fields().at("searchTermLength").number_value(), 4);
}

TEST(PostAidBugdesk, ClosedUnlessATestOpensItAndTheBuilderFillsTheTemplate) {
    EXPECT_FALSE(PDBugdeskURLBuilder::canOpenBugdesk());
    PDBugdeskURLBuilder::setCanOpenBugdeskForTesting(true);
    EXPECT_TRUE(PDBugdeskURLBuilder::canOpenBugdesk());
    // The switch is static and would stay open for later tests in the same process.
    PDBugdeskURLBuilder::setCanOpenBugdeskForTesting(false);
    auto interaction = PDBugdeskInteraction::interactionWithTitleMessageBuilder("T", "M", [](PDBugdeskURLBuilder& b) {
        b.title = "x";
        b.component = 20;
    });
    // The builder runs on this call. It sets the template's title to x, while the interaction
    // keeps its own title T.
    const auto filled = interaction->buildTemplate();
    EXPECT_EQ(filled.title, "x");
    EXPECT_EQ(filled.component, 20);
    EXPECT_EQ(interaction->title(), "T");
}

TEST(PostAidBugdesk, ThePromptEitherDeclinesOrFillsTheTemplateAndSaysItCannotFileIt) {
    tessel::runloop::RunLoop::setMainThread();
    // One row for each button: the outcome it must leave, and whether a template exists
    // afterwards.
    const struct {
        const char* button;
        PDBugdeskInteraction::Outcome outcome;
        bool filled;
    } cases[] = {{"Not Now", PDBugdeskInteraction::Outcome::Declined, false},
                 {"Report", PDBugdeskInteraction::Outcome::Unavailable, true}};
    for (const auto& c : cases) {
        // The builder captures this counter by reference, so it counts the builder's runs for this
        // case alone.
        int built = 0;
        auto interaction = PDBugdeskInteraction::interactionWithTitleMessageBuilder("T", "M", [&](PDBugdeskURLBuilder& b) {
            ++built;
            b.title = "filed";
        });
        // The interaction hands out a base pointer. The cast gives null for any other kind of
        // controller, and the assertion stops the test before it is used.
        auto prompt = std::dynamic_pointer_cast<tessel::tv::TVAlertController>(interaction->viewController());
        ASSERT_TRUE(prompt);
        EXPECT_EQ(interaction->viewController(), prompt) << "made once";
        EXPECT_EQ(prompt->title(), "T");
        EXPECT_EQ(prompt->message(), "M");
        EXPECT_EQ(interaction->outcome(), PDBugdeskInteraction::Outcome::Pending);
        auto root = std::make_shared<tessel::tv::TVViewController>();
        auto window = std::make_shared<tessel::tv::TVWindow>(tessel::tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Presented without animation, since the button is pressed right after with no turn of the
        // run loop between.
        root->presentViewControllerAnimatedCompletion(prompt, false);
        ASSERT_TRUE(prompt->pressActionWithTitle(c.button)) << c.button;
        EXPECT_EQ(interaction->outcome(), c.outcome) << c.button;
        EXPECT_EQ(interaction->filledTemplate().has_value(), c.filled) << c.button;
        EXPECT_EQ(built, c.filled ? 1 : 0) << "the template is only built to report";
        // Declining leaves the optional empty, and reading through it then would be undefined.
        if (c.filled) EXPECT_EQ(interaction->filledTemplate()->title, "filed");
        window->setHidden(true);
    }
}

TEST(PostAidEmailProvider, KnownKindsMapAndOthersAreUnknown) {
    // Kinds 7 and -1 fall back to 0, which is also what kind 0 maps to, so a result of 0 does not
    // tell the two apart.
    const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {6, 6}, {7, 0}, {-1, 0}};
    for (auto [kind, provider] : cases) EXPECT_EQ(PDAccountToEmailProvider::emailProviderFromAccountStatisticsKind(kind), provider) << kind;
}

} // namespace

namespace {

// The records of `identifier` in the mail component's file: each one's "n".
std::vector<double> recordNumbers(uint32_t identifier) {
    std::vector<qrm::MetricRecord> records;
    std::vector<double> out;
    // A file that cannot be read counts as no records, which is what a test sees after removing
    // it.
    if (!qrm::ReadMetricRecords(kPDMailMetricsComponent, &records)) return out;
    for (const auto& r : records) {
        if (r.identifier != identifier) continue;
        google::protobuf::Struct metric;
        // An ASSERT would not compile here, because it returns without a value and this function
        // returns a vector.
        EXPECT_TRUE(metric.ParseFromString(r.payload));
        // A record without n gives -1 instead of being skipped, so it spoils the comparison and is
        // noticed.
        out.push_back(metric.fields().count("n") ? metric.fields().at("n").number_value() : -1);
    }
    return out;
}

std::unique_ptr<google::protobuf::Message> numbered(double n) {
    auto metric = std::make_unique<google::protobuf::Struct>();
    (*metric->mutable_fields())["n"].set_number_value(n);
    return metric;
}

// Kept generators make their records when the service asks, once each,
// after the manager's own callback; nothing is made for a generator that
// makes nothing.
TEST(PostAidDiagnostics, KeptRecordsAreMadeWhenTheServiceAsksAndOnlyOnce) {
    constexpr uint32_t kMetric = 0x450077;
    std::filesystem::remove(qrm::MetricRecordsPath(kPDMailMetricsComponent));
    PDDiagnosticManager manager;
    manager.submitWithIdentifierMetricGenerator(kMetric, [] { return numbered(1); });
    manager.submitWithIdentifierMetricGenerator(kMetric, nullptr);
    manager.submitWithIdentifierMetricGenerator(kMetric, [] { return std::unique_ptr<google::protobuf::Message>(); });
    manager.submitWithIdentifierMetricGenerator(kMetric, [] { return numbered(2); });
    // The empty function and the generator that returns null count as pending too, as they are
    // only sorted out when the service asks.
    EXPECT_EQ(manager.pendingSubmissionCount(kMetric), 4u);
    EXPECT_TRUE(recordNumbers(kMetric).empty()) << "nothing made before the service asks";

    // The callback below keeps a reference to this vector, so it may only run while the vector
    // lives.
    std::vector<size_t> recordsWhenCalled;
    manager.registerQueriableMetricCallback(kMetric, [&](uint32_t asked) {
        EXPECT_EQ(asked, kMetric);
        recordsWhenCalled.push_back(recordNumbers(kMetric).size());
    });
    ASSERT_TRUE(qrm::QueryMetric(kMetric));
    // Four submissions give two records, in the order they were submitted.
    EXPECT_EQ(recordNumbers(kMetric), (std::vector<double>{1, 2}));
    EXPECT_EQ(recordsWhenCalled, std::vector<size_t>{0}) << "the manager's callback runs first";
    EXPECT_EQ(manager.pendingSubmissionCount(kMetric), 0u);

    // The callback stays registered and runs again, while the generators were used up by the first
    // query.
    ASSERT_TRUE(qrm::QueryMetric(kMetric));
    EXPECT_EQ(recordNumbers(kMetric), (std::vector<double>{1, 2})) << "each kept record is made once";
    EXPECT_EQ(recordsWhenCalled.size(), 2u);

    // Posting directly needs no query: a null metric is refused, and 3 is in the file at once.
    EXPECT_FALSE(manager.QRMPostMetric(kMetric, nullptr));
    EXPECT_TRUE(manager.QRMPostMetric(kMetric, numbered(3)));
    EXPECT_EQ(recordNumbers(kMetric), (std::vector<double>{1, 2, 3}));
}

struct Accounts : PDDifferentialPrivacyDataSource {
    std::vector<std::string> accountsEmailAddresses() override { return {"Me@Example.com"}; }
    bool isInternalDevice() override { return false; }
};

TEST(PostAidDifferentialPrivacy, SendersDomainsInLowerCaseLeavingOutTheUsersOwn) {
    auto accounts = std::make_shared<Accounts>();
    PDDifferentialPrivacyReporter reporter(accounts);
    // Gives mail.example.org and corp.net. The second address is dropped because example.com is
    // the user's own domain whatever the case, the next two have no domain, and the last is cut at
    // its final at sign.
    reporter.reportSenderDomainForMessages(
        {"Friend@Mail.EXAMPLE.org", "me@EXAMPLE.com", "no-at-sign", "trailing@", "odd@name@Corp.Net"});
    EXPECT_EQ(reporter.reportedDomains(), (std::vector<std::string>{"mail.example.org", "corp.net"}));
    // The test holds the only lasting reference, so this ends the source while the reporter lives
    // on.
    accounts.reset(); // without its data source, nothing is left out
    reporter.reportSenderDomainForMessages({"me@example.com"});
    EXPECT_EQ(reporter.reportedDomains().back(), "example.com");
}

} // namespace
