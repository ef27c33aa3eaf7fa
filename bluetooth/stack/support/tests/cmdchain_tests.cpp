#include "bluetooth/stack/support/zb_cmdchain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/support/zb_config.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

std::vector<std::string> gEvents;
void Done(ZB_STATUS status) { gEvents.push_back("done " + std::to_string(status)); }
ZB_STATUS Step1() { gEvents.push_back("1"); return ZB_OK; }
ZB_STATUS Step2() { gEvents.push_back("2"); return 7; }
ZB_STATUS Step3() { gEvents.push_back("3"); return ZB_OK; }

const ZB_CmdChainEntry kThreeSteps[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1),
                                        ZB_CMDCHAIN_STEP(Step2), ZB_CMDCHAIN_STEP(Step3), ZB_CMDCHAIN_END};

class CmdChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    ZB_InitFlags_Clear();
  }
};

TEST_F(CmdChainTest, ThreeAsynchronousSteps) {
  EXPECT_EQ(ZB_CmdChain_Initiate(kThreeSteps), ZB_OK);
  EXPECT_TRUE(ZB_InitFlags_IsSet(ZB_CONFIG_CMDCHAIN));
  EXPECT_EQ(gEvents, (std::vector<std::string>{"1"}));
  EXPECT_EQ(ZB_CmdChain_Next(kThreeSteps), 7);  // the step's own status
  EXPECT_EQ(ZB_CmdChain_Next(kThreeSteps), ZB_OK);
  EXPECT_EQ(ZB_CmdChain_Next(kThreeSteps), ZB_OK);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"1", "2", "3", "done 0"}));
  // The slot is free again: the chain can start anew.
  EXPECT_EQ(ZB_CmdChain_Initiate(kThreeSteps), ZB_OK);
  ZB_CmdChain_Complete(kThreeSteps, 42);
  EXPECT_EQ(gEvents.back(), "done 42");
}

ZB_STATUS CompletesAtOnce();
const ZB_CmdChainEntry kEndsInFirstStep[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(CompletesAtOnce),
                                             ZB_CMDCHAIN_END};
ZB_STATUS CompletesAtOnce() {
  ZB_CmdChain_Complete(kEndsInFirstStep, 5);
  return ZB_OK;
}

ZB_STATUS ReachesEndAtOnce();
const ZB_CmdChainEntry kOneStep[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(ReachesEndAtOnce),
                                     ZB_CMDCHAIN_END};
ZB_STATUS ReachesEndAtOnce() { return ZB_CmdChain_Next(kOneStep); }

TEST_F(CmdChainTest, EndingDuringTheFirstStepFailsWithoutCompletion) {
  EXPECT_EQ(ZB_CmdChain_Initiate(kEndsInFirstStep), ZB_SUPPORT_CMDCHAIN_INITIATE_ERROR);
  EXPECT_TRUE(gEvents.empty());
  EXPECT_NE(tessel::testing::readFile(tessel::log::logFilePath()).find("Command chain initiation failed in first command"),
            std::string::npos);
  EXPECT_EQ(ZB_CmdChain_Initiate(kOneStep), ZB_SUPPORT_CMDCHAIN_INITIATE_ERROR);
  EXPECT_TRUE(gEvents.empty());
  // Both slots were freed: five chains still fit.
  const ZB_CmdChainEntry c1[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  const ZB_CmdChainEntry c2[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  const ZB_CmdChainEntry c3[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  const ZB_CmdChainEntry c4[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  const ZB_CmdChainEntry c5[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  for (const ZB_CmdChainEntry* c : {c1, c2, c3, c4, c5}) EXPECT_EQ(ZB_CmdChain_Initiate(c), ZB_OK);
  for (const ZB_CmdChainEntry* c : {c1, c2, c3, c4, c5}) ZB_CmdChain_Complete(c, 0);
}

TEST_F(CmdChainTest, RefusesASecondRunAndASixthChain) {
  ASSERT_EQ(ZB_CmdChain_Initiate(kThreeSteps), ZB_OK);
  EXPECT_EQ(ZB_CmdChain_Initiate(kThreeSteps), ZB_STATUS_INTERNAL_ERROR);
  const ZB_CmdChainEntry c2[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  const ZB_CmdChainEntry c3[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  const ZB_CmdChainEntry c4[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  const ZB_CmdChainEntry c5[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  const ZB_CmdChainEntry c6[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_STEP(Step1), ZB_CMDCHAIN_END};
  for (const ZB_CmdChainEntry* c : {c2, c3, c4, c5}) ASSERT_EQ(ZB_CmdChain_Initiate(c), ZB_OK);
  EXPECT_EQ(ZB_CmdChain_Initiate(c6), ZB_STATUS_NO_RESOURCES);
  ZB_CmdChain_Complete(c3, 1);
  EXPECT_EQ(ZB_CmdChain_Initiate(c6), ZB_OK);
}

TEST_F(CmdChainTest, ChainsWithoutStepsAndUnknownChains) {
  const ZB_CmdChainEntry noSteps[] = {ZB_CMDCHAIN_COMPLETION(Done), ZB_CMDCHAIN_END};
  EXPECT_EQ(ZB_CmdChain_Initiate(noSteps), ZB_SUPPORT_CMDCHAIN_INITIATE_ERROR);
  const ZB_CmdChainEntry noCompletion[] = {ZB_CMDCHAIN_END};
  EXPECT_EQ(ZB_CmdChain_Initiate(noCompletion), ZB_SUPPORT_CMDCHAIN_INITIATE_ERROR);
  EXPECT_TRUE(gEvents.empty());
  // Next and Complete of a chain that is not running change nothing.
  ZB_CmdChain_Next(kThreeSteps);
  ZB_CmdChain_Complete(kThreeSteps, 3);
  EXPECT_TRUE(gEvents.empty());
}

}  // namespace
