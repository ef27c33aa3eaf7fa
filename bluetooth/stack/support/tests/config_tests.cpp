#include "bluetooth/stack/support/zb_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/support/zb_dispatch.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
  }
  // The log is the process's: only what this test wrote.
  std::string LogText() const { return log_.text(); }

  tessel::testing::FileMark log_{tessel::log::logFilePath()};
};

TEST_F(ConfigTest, DefaultRecordsAsStored) {
  struct Case {
    uint32_t module;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {3, {0x06, 0x03, 0x03, 0x00, 0x64, 0x00}},
      {4, {0x10, 0x10, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x32, 0x00, 0x00, 0x02, 0x00, 0x00}},
      {7, {0x02, 0x00, 0x07, 0x00, 0x32, 0x00, 0x32, 0x00}},
      {16, {0x08, 0x00, 0x64, 0x00, 0x64, 0x00, 0x20, 0x00}},
      {29, {0x0D}},
      {40, {0x07, 0x03, 0x10, 0x0A, 0x3D, 0x00, 0x00, 0x08, 0x01, 0x00}},
      {42, {0x60, 0x00}},
      {44, {0x40, 0x00, 0x0A, 0x00, 0x28, 0x00, 0x0F, 0x04, 0x18, 0xCC, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00}},
      {46, {0x00, 0x04, 0x10, 0x0A, 0x0A, 0x2D, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {47, {0x20, 0x00, 0x40, 0x00, 0xA0, 0x02, 0x3C, 0x00, 0x58, 0x02, 0x64, 0x00, 0x01, 0x01}},
      {48, std::vector<uint8_t>(16, 0)},
      {49, {0x14, 0x00}},
      {50, {0x08, 0x10, 0x05, 0x00, 0xC8, 0x00, 0x58, 0x02, 0xC8, 0x00, 0x3C, 0x00}},
      {52, {0x00, 0x01, 0x00, 0x01}},
      {53, {0x03, 0x00, 0x00, 0x01, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const auto* record = static_cast<const uint8_t*>(ZB_ConfigTable_GetConfig(c.module));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(record, record + c.bytes.size()), c.bytes);
  }
  const auto* obexClient = static_cast<const ZB_ObexConfig*>(ZB_ConfigTable_GetConfig(23));
  const auto* obexServer = static_cast<const ZB_ObexConfig*>(ZB_ConfigTable_GetConfig(24));
  ASSERT_NE(obexClient, nullptr);
  ASSERT_NE(obexServer, nullptr);
  EXPECT_EQ(obexClient->field0, 100);
  EXPECT_EQ(obexClient->field3, 4000u);
  EXPECT_EQ(obexServer->field0, 50);
  EXPECT_EQ(obexServer->field1, 300);
  EXPECT_EQ(obexClient->text, obexServer->text);
  // Typed views agree with the bytes.
  const auto* common = static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
  EXPECT_EQ(common->maxMtu, 2048);
  EXPECT_EQ(static_cast<const ZB_DevMgrConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_DEVMGR))->aclPacketTypes, 0xCC18);
  EXPECT_EQ(static_cast<const ZB_L2capConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP))->connectionlessMtu, 672);
  EXPECT_EQ(static_cast<const ZB_HciConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_HCI))->waitSeconds[2], 45);
}

TEST_F(ConfigTest, ModulesWithoutARecordAndBadIds) {
  EXPECT_EQ(ZB_ConfigTable_GetConfig(0), nullptr);
  EXPECT_EQ(ZB_ConfigTable_GetConfig(69), nullptr);
  EXPECT_EQ(ZB_ConfigTable_GetConfig(70), nullptr);
  static const int kDummy = 0;
  ZB_ConfigTable_SetConfig(&kDummy, 70);  // ignored
  EXPECT_EQ(ZB_InitFlags_IsSet(70), 0u);
}

TEST_F(ConfigTest, SetConfigBeforeAndAfterInitialisation) {
  static const ZB_L2capConfig kMine{8, 8, 48, 1, 2, 3, 0, 0};
  ZB_ConfigTable_SetConfig(&kMine, ZB_CONFIG_L2CAP);
  EXPECT_EQ(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP), &kMine);
  ZB_InitFlags_Set(ZB_CONFIG_L2CAP);
  static const ZB_L2capConfig kLate{};
  ZB_ConfigTable_SetConfig(&kLate, ZB_CONFIG_L2CAP);
  EXPECT_EQ(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP), &kMine);
  EXPECT_NE(LogText().find("ZB_ConfigTable_SetConfig fail: module 47 is already initialized"), std::string::npos);
}

TEST_F(ConfigTest, CommonConfigurationOnlyBeforeAnyModuleStarts) {
  static const ZB_CommonConfig kCommon{1, 1, 1, 1, 20, 0, 512, 0, 0};
  ZB_ConfigTable_SetConfig(&kCommon, ZB_CONFIG_COMMON);
  EXPECT_EQ(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON), &kCommon);
  ZB_ConfigTable_Init();
  EXPECT_TRUE(ZB_InitFlags_NoneSet());
  ZB_InitFlags_Set(ZB_CONFIG_HCI);
  EXPECT_FALSE(ZB_InitFlags_NoneSet());
  ZB_ConfigTable_SetConfig(&kCommon, ZB_CONFIG_COMMON);
  EXPECT_NE(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON), &kCommon);
  EXPECT_NE(LogText().find("ZB_ConfigTable_SetConfig fail: cannot set Common Configuration"), std::string::npos);
  ZB_InitFlags_Clear();
  EXPECT_TRUE(ZB_InitFlags_NoneSet());
  EXPECT_EQ(ZB_InitFlags_IsSet(ZB_CONFIG_HCI), 0u);
}

// The module initialiser pattern on the dispatcher: a second initialisation
// reports 140; after the flags are cleared (a stack restart) it does not.
TEST_F(ConfigTest, SecondInitialisationAnswers140) {
  EXPECT_EQ(ZB_Dispatch_Init(nullptr, nullptr), ZB_OK);
  EXPECT_TRUE(ZB_InitFlags_IsSet(ZB_CONFIG_DISPATCH));
  EXPECT_EQ(LogText().find("ZB_Dispatch_Init: "), std::string::npos);
  EXPECT_EQ(ZB_Dispatch_Init(nullptr, nullptr), ZB_OK);
  const std::string log = LogText();
  const size_t at = log.find("ZB_Dispatch_Init: ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line.find("140") != std::string::npos || line.find("ALREADY_INITIALIZED") != std::string::npos)
      << line;
}

}  // namespace
