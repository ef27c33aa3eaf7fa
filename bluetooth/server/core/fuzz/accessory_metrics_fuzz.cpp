// Raw accessory statistics records come from the accessory: the first byte
// picks the record kind (5 to 9), the rest is the record.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bluetooth/server/core/accessory_metrics.h"
#include "bluetooth_metrics.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t kind = 5 + data[0] % 6; // 10 has no record
    std::unique_ptr<google::protobuf::Message> m;
    switch (kind) {
    case 5: m = std::make_unique<qrm::metrics::BluetoothGLVMLinkInfo>(); break;
    case 6: m = std::make_unique<qrm::metrics::BluetoothAccessoryDailyUsage>(); break;
    case 7: m = std::make_unique<qrm::metrics::BluetoothAccessoryEvent>(); break;
    case 8: m = std::make_unique<qrm::metrics::BluetoothAccessoryCrashLogging>(); break;
    case 9: m = std::make_unique<qrm::metrics::BluetoothAccessoryCaseCharging>(); break;
    default: m = std::make_unique<qrm::metrics::BluetoothAccessoryEvent>(); break;
    }
    kelp::DecodeAccessoryRawRecord(kind, data + 1, size - 1, m.get());
    std::string out;
    m->SerializeToString(&out);
    return 0;
}
