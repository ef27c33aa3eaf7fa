// The telephony inputs: the transmit-state decoder and the cellular-data
// policy answers over the telephony stand-in.
#include <gtest/gtest.h>

#include "platform/telephony/telephony.h"
#include "wifi/daemon/context/wifi_cellular_notifications.h"
#include "wifi/daemon/manager/wifi_manager_power_inputs.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace telephony = tessel::telephony;
using namespace telephony;

namespace {

// Searches all the text buffered so far, so callers reset the buffer first when a line has to come
// from the step under test.
bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// An absent state reads as a dead baseband, false and false, while a number or an unknown string
// falls back to true and true. With the Connected state the trigger decides: a short start gives
// true and true, a long start true and false, either end false and true. The last two rows show
// that a lower-case trigger still matches and a lower-case state does not.
TEST(CellularTransmitState, Decoding) {
    const prim::Ref<prim::Value> absent;
    struct Case {
        prim::Ref<prim::Value> state, trigger; // null: key absent
        bool started, isShort;
        const char* log; // expected line, or null for none of the scheme lines
    } cases[] = {
        {absent, absent, false, false, "Baseband appears to be dead. cellularTxStarted 0, isShort 0"},
        {prim::num(3), absent, true, true, nullptr},
        {prim::str(kCYCellularTransmitStopped), absent, false, false, "old sceme transmitState"},
        {prim::str("kCYCellularTransmitSomethingNew"), absent, true, true, "cellularTxStarted TRUE, isShort TRUE"},
        {prim::str(kCYCellularTransmitStateIdle), prim::str(kCYCellularShortTransmitStart), false, false, nullptr},
        {prim::str(kCYCellularTransmitStateConnected), absent, true, false, "new sceme"},
        {prim::str(kCYCellularTransmitStateConnected), prim::num(1), true, false, "new sceme"},
        {prim::str(kCYCellularTransmitStateConnected), prim::str(kCYCellularShortTransmitStart), true, true,
         "cellularTxStarted TRUE, isShort TRUE"},
        {prim::str(kCYCellularTransmitStateConnected), prim::str(kCYCellularShortTransmitEnd), false, true, "new sceme"},
        {prim::str(kCYCellularTransmitStateConnected), prim::str(kCYCellularLongTransmitEnd), false, true, "new sceme"},
        {prim::str(kCYCellularTransmitStateConnected), prim::str(kCYCellularLongTransmitStart), true, false,
         "new sceme"},
        {prim::str(kCYCellularTransmitStateConnected), prim::str("kcycellularshorttransmitstart"), true, true,
         "new sceme"},
        {prim::str("kcycellulartransmitstateidle"), absent, true, true, "old sceme"}, // case matters
    };
    for (const auto& c : cases) {
        auto d = prim::dict({});
        // A null entry leaves its key out, so the decoder meets a missing key and not a null
        // value.
        if (c.state) d->set(kKeyCYCellularTransmitState, c.state);
        if (c.trigger) d->set(kKeyCYCellularTransmitTrigger, c.trigger);
        WiFiLoggingResetBuffer();
        // Seeded so that the dead-baseband row, which expects started to be false, passes only if
        // the decoder writes it. A row that expects true and false equals these seeds and leans on
        // its log line.
        bool started = true, isShort = false;
        __WiFiCellularNotificationsGetState(d.get(), &started, &isShort);
        SCOPED_TRACE(d->description());
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(isShort, c.isShort);
        // Rows without a line still check the log: the numeric state and the Idle state must leave
        // no "sceme" text.
        if (c.log) {
            EXPECT_TRUE(logHas(c.log)) << WiFiLoggingCopyBufferText();
        } else {
            EXPECT_FALSE(logHas("sceme")) << WiFiLoggingCopyBufferText();
        }
    }
}

// Of these rows only the boolean false refuses. A missing policy, an empty one and the number 0
// answer yes, so the type of the value counts, not just its truth.
TEST(CellularDataPolicy, AnswersYesUnlessTheServiceSaysNo) {
    auto connection = prim::make<WiFiCellularServerConnection>();
    connection->connection = ServerConnection::create("com.corvex.skeind", nullptr);
    struct Case {
        const char* bundle;
        prim::Ref<prim::Dictionary> policy; // null: none recorded
        bool allowed;
    } cases[] = {
        {"com.corvex.none", nullptr, true},
        {"com.corvex.empty", prim::dict({}), true},
        {"com.corvex.number", prim::dict({{kCYCellularUsagePolicyDataAllowed, 0}}), true},
        {"com.corvex.no", prim::dict({{kCYCellularUsagePolicyDataAllowed, false}}), false},
        {"com.corvex.yes", prim::dict({{kCYCellularUsagePolicyDataAllowed, true}}), true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(setCellularUsagePolicy(c.bundle, c.policy.get()));
        EXPECT_EQ(WiFiCellularNotificationsGetAppCellularDataPolicy(nullptr, connection.get(), prim::str(c.bundle).get()),
                  c.allowed)
            << c.bundle;
    }
    WiFiLoggingResetBuffer();
    // The loop above got a refusal for this same bundle; without a connection the answer falls
    // back to yes and the log says why.
    EXPECT_TRUE(WiFiCellularNotificationsGetAppCellularDataPolicy(nullptr, nullptr, prim::str("com.corvex.no").get()));
    EXPECT_TRUE(logHas("no CYServer reference"));
}

} // namespace
