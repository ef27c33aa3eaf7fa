// Alerts as a client of the shell's service sends them: decoding never
// fails badly, a decoded alert keeps within its limits, and it archives and
// decodes again to the same alert.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/gantryservices/gnts_ui_alert.h"
#include "platform/testing/fuzz_check.h"

using namespace tessel;
using tessel::gantryservices::GNTSUIAlert;
using tessel::testing::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto alert = GNTSUIAlert::unarchivedAlert(std::span<const uint8_t>(data, size));
    if (!alert) return 0;
    const auto& a = **alert;
    fuzzCheck(!a.identifier().empty() && a.identifier().size() <= gantryservices::kGNTSUIAlertMaxIdentifierBytes);
    fuzzCheck(a.actions().size() <= gantryservices::kGNTSUIAlertMaxActions);
    auto bytes = a.archivedData();
    fuzzCheck(bytes.ok());
    auto again = GNTSUIAlert::unarchivedAlert(*bytes);
    fuzzCheck(again.ok() && (*again)->isEqual(a));
    return 0;
}
