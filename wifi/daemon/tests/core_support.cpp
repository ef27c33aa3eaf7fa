#include "wifi/daemon/tests/core_support.h"

#include <gtest/gtest.h>

#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "wifi/daemon/wifi_logging.h"

namespace wifi_core_test {

void writeTraits(const tessel::prim::Ref<tessel::prim::Dictionary>& traits) {
    ASSERT_TRUE(tessel::deviceports::writeDescription(*tessel::prim::dict({{"Traits", traits}})).ok());
    tessel::devicetraits::reload();
}

tessel::prim::Ref<WiFiManager> createManager() {
    return tessel::prim::Ref<WiFiManager>::adopt(WiFiManagerCreate(nullptr));
}

std::string logText() { return WiFiLoggingCopyBufferText(); }

} // namespace wifi_core_test
