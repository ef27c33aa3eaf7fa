// The answers of the application's services that the areas below the shell
// ask through the model: false before the shell registered its services, and
// false from services that do not answer, never a guess.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "mail/app/model/mail_app_services.h"

namespace tessel::quillon {
namespace {

class SplitViewServices final : public MailAppServices {
public:
    explicit SplitViewServices(std::optional<bool> expanded) : expanded_(expanded) {}
    bool isProtectedDataAvailable() override { return true; }
    void emptyTrashForAccount(const mail::MailAccountRef&) override {}
    void displayErrorForAccountMode(const prim::Ref<prim::Error>&, const mail::MailAccountRef&, ErrorDisplayMode) override {}
    std::shared_ptr<MailFetchBookkeeping> fetchBookkeeping() override { return nullptr; }
    // None: the services leave the question to the base's answer.
    bool isInExpandedEnvironment() override {
        return expanded_ ? *expanded_ : MailAppServices::isInExpandedEnvironment();
    }

private:
    std::optional<bool> expanded_;
};

class AppServicesTest : public ::testing::Test {
protected:
    void TearDown() override { MailAppServices::setShared(nullptr); }
};

TEST_F(AppServicesTest, TheExpandedEnvironmentIsTheRegisteredServicesAnswer) {
    MailAppServices::setShared(nullptr);
    EXPECT_FALSE(MFMailAppIsInExpandedEnvironment());
    struct Case {
        std::optional<bool> expanded;
        bool answer;
    } cases[] = {{std::nullopt, false}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        MailAppServices::setShared(std::make_shared<SplitViewServices>(c.expanded));
        EXPECT_EQ(MFMailAppIsInExpandedEnvironment(), c.answer) << c.expanded.value_or(false);
    }
    MailAppServices::setShared(nullptr);
    EXPECT_FALSE(MFMailAppIsInExpandedEnvironment());
}

} // namespace
} // namespace tessel::quillon
