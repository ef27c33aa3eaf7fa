// The daemon's selection of its controller: the chipset that BT_CHIP or the
// device type names, made once per process.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>

#include "bluetooth/server/controller/bluetooth_controller.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// ---- Device-type questions -------------------------------------------------------------
// Each question names a set of product types; the first that holds the
// device's "ProductType" decides. The order of the questions is fixed.
struct ChipsetQuestion {
    uint32_t chipsetId;
    std::initializer_list<std::string_view> productTypes;
};

const ChipsetQuestion kChipsetQuestions[] = {
    {1, {"Phone7,1", "Phone7,2"}},
    {2, {"Phone8,1", "Phone8,2", "Pad6,1"}},
    {3, {"Phone9,1", "Phone9,2"}},
    {7, {"Watch3,1", "Watch3,2"}},
    {4, {"Phone10,1", "Phone10,2"}},
    {5, {"Pad7,1", "Pad7,2"}},
    {8, {"Phone11,1"}},
    {9, {"Phone11,2", "Phone11,4"}},
    {10, {"Pad8,1"}},
    {6, {"Player7,1"}},
    {11, {"Phone12,1", "Phone12,3"}},
    {13, {"Phone13,1"}},
    {13, {"Phone13,2"}},
    {13, {"Phone13,3"}},
    {13, {"Phone13,4"}},
    {13, {"Pad13,1"}},
    {13, {"Pad13,2"}},
    {13, {"Watch6,1"}},
    {11, {"Pad12,1"}},
    {11, {"Watch5,1"}},
};

} // namespace

std::optional<uint32_t> SelectControllerChipset() {
    const char* chip = std::getenv("BT_CHIP");
    if (chip != nullptr && std::strcmp(chip, kBtChipQmx) == 0) return kChipsetQmx;
    auto productType = tessel::devicetraits::productType();
    if (!productType) return std::nullopt;
    for (const auto& question : kChipsetQuestions)
        for (std::string_view type : question.productTypes)
            if (type == *productType) return question.chipsetId;
    return std::nullopt;
}

BluetoothController* BluetoothController::create() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto chipset = SelectControllerChipset();
        if (!chipset) {
            kLog.error("No Bluetooth controller is known for this hardware");
            return;
        }
        kLog.notice("Bluetooth controller chipset id %u", static_cast<unsigned>(*chipset));
        create(*chipset);
    });
    // Not the pointer made above: a later create(id) may have replaced it.
    return instance();
}

} // namespace kelp
