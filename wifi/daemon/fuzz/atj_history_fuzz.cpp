// An ask-to-join history table and the scans over it as a property list:
// either the table alone (an array) or a dictionary with "history" (the
// table), "scan" (scan result records) and "testMode". Entries of any shape
// must be passed over one by one while places are learned, stored, trimmed
// and purged.
#include <cstddef>
#include <cstdint>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_ask_to_join_manager.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = prim::readPlist(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    auto root = parsed.value();
    auto history = prim::cast<prim::Array>(root);
    prim::Ref<prim::Array> records;
    bool testMode = false;
    if (auto d = prim::cast<prim::Dictionary>(root)) {
        history = d->getArray("history");
        records = d->getArray("scan");
        testMode = d->getBool("testMode").value_or(false);
    }
    auto atj = prim::Ref<WiFiATJMgr>::adopt(WiFiATJMgrCreate(nullptr));
    double now = 800000000;
    atj->clock = [&now] { return now; };
    WiFiATJMgrSetTestMode(atj.get(), testMode);
    WiFiATJMgrSetUserInteractionMode(atj.get(), 1);
    if (history) atj->historyTable = prim::deepCopy(history);

    // The scan as the device hands it (networks), and as bare records.
    auto networks = prim::Array::make();
    auto raw = prim::Array::make();
    if (records)
        for (const auto& r : *records) {
            raw->append(r);
            if (auto record = prim::cast<prim::Dictionary>(r))
                if (auto n = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get())))
                    networks->append(n);
        }
    auto elsewhere = prim::array({prim::dict({{"BSSID", "fe:ed:00:00:00:01"}, {"Strength", 0.5}})});
    for (auto* scan : {networks.get(), networks.get(), raw.get(), elsewhere.get(), networks.get()}) {
        (void)WiFiATJMgrATJHistTblAddEntry(atj.get(), scan, nullptr);
        now += 400;
    }
    WiFiATJMgrClearUserPromptPending(atj.get());
    (void)WiFiATJMgrATJHistTblAddEntry(atj.get(), raw.get(), networks.get());
    now += 3 * 86400;
    (void)WiFiATJMgrPurgeHistoryTable(atj.get());
    WiFiATJMgrSetEnabled(atj.get(), true);
    WiFiATJMgrSetEnabled(atj.get(), false);
    return 0;
}
