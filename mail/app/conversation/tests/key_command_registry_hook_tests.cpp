// Which registry the screens register their key commands with: the
// application object's once the shell's source is installed and answers one,
// else the one installed for tests, else none.
#include <gtest/gtest.h>

#include <memory>

#include "mail/app/conversation/mf_key_command_registry.h"

namespace tessel::quillon {
namespace {

class KeyCommandRegistryHookTest : public ::testing::Test {
protected:
    // This program has no application object: nothing is installed by default.
    void TearDown() override {
        MFKeyCommandRegistry::setApplicationRegistrySource(nullptr);
        MFKeyCommandRegistry::setGlobalRegistry(nullptr);
    }
};

TEST_F(KeyCommandRegistryHookTest, TheApplicationsRegistryIsReachedOnlyOnceItsSourceIsInstalled) {
    MFKeyCommandRegistry::setApplicationRegistrySource(nullptr);
    MFKeyCommandRegistry::setGlobalRegistry(nullptr);
    EXPECT_EQ(MFKeyCommandRegistry::globalRegistry(), nullptr) << "nothing installed: no registry";

    auto installed = std::make_shared<MFKeyCommandRegistry>();
    MFKeyCommandRegistry::setGlobalRegistry(installed);
    EXPECT_EQ(MFKeyCommandRegistry::globalRegistry(), installed);

    auto application = std::make_shared<MFKeyCommandRegistry>();
    int asked = 0;
    std::shared_ptr<MFKeyCommandRegistry> answer = application;
    MFKeyCommandRegistry::setApplicationRegistrySource([&] {
        ++asked;
        return answer;
    });
    EXPECT_EQ(MFKeyCommandRegistry::globalRegistry(), application);
    EXPECT_EQ(asked, 1);

    // A source without an application object leaves the installed registry.
    answer = nullptr;
    EXPECT_EQ(MFKeyCommandRegistry::globalRegistry(), installed);
}

} // namespace
} // namespace tessel::quillon
