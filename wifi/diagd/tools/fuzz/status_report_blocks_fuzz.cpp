// The Wi-Fi status report's byte blocks against arbitrary bytes: the first
// byte picks the block (0 transmit-chain power, 1 coexistence configuration,
// 2 the 2.4 GHz profiles, 3 the 5 GHz profiles, 4 one power record, 5 one
// profile record, 6 and up power states, chain acknowledgement, desense
// and its level all at once); the rest is the block as the driver gives it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_wifi_status.h"
#include "wifi/diagd/tools/wb_status_report_texts.h"

using namespace tessel;
using namespace tessel::brisance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const WBDriverRecord record(data + 1, size - 1);
    std::string text;
    if (data[0] == 4) {
        text = WBLogTxPower(record);
    } else if (data[0] == 5) {
        text = WBLogBTCProfile(record);
    } else {
        auto status = WBWiFiStatus::make();
        auto block = prim::Data::make(record.data(), record.size());
        static const char* const kBlocks[] = {"txChainPower", "btcConfig", "btcProfiles2GHz", "btcProfiles5GHz"};
        if (data[0] < 4) {
            status->setValue(kBlocks[data[0]], block);
            // The profiles read their selection from a configuration that
            // picks profile 1 of each band.
            const uint8_t config[20] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
            if (data[0] >= 2) status->setValue("btcConfig", prim::Data::make(config, sizeof config));
        } else {
            status->setPower(block);
            status->setValue("chainAck", block);
            status->setValue("desense", block);
            status->setValue("desenseLevel", block);
            status->setBtcMode(block);
        }
        text = WBLogWiFiStatus(status.get());
    }
    volatile size_t sink = text.size();
    (void)sink;
    return 0;
}
