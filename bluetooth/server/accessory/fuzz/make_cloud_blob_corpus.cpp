// Writes the seeds of cloud_blob_fuzz into the directory given: the blobs
// and the event frames the cloud pairing service sends, as driftpaird
// sends them (their key bytes made up).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bluetooth/server/accessory/cloud_pairing_client.h"
#include "platform/driftpaird/service.h"
#include "platform/hopwire/wire.h"

using namespace kelp;
namespace hw = tessel::hopwire;

namespace {

// Produces one file per seed: raw blobs go through write(), and blobs wrapped in a message with a
// single argument go through writeEvent(), framed with a default header. main() builds a good
// master key blob and a good two-record device blob first, then derives the malformed seeds from
// copies of them, so each differs from its parent in one respect. The exit code is 0 when every
// seed was written, 1 when one failed and 2 on wrong usage.
bool write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::fstream::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writeEvent(const std::filesystem::path& path, const char* name, const char* key, const std::vector<uint8_t>& blob) {
    auto args = hw::Dictionary::make();
    args->setData(key, blob);
    return hw::wire::writeFrameFile(path, hw::wire::Header{}, *tessel::driftpaird::Service::event(name, args));
}

// Fills every byte with a pattern, so that records with different `last` values differ throughout:
// byte 1 is 8 for `last` 1 and 9 for 2. Byte 5 is then set to `last` itself.
WeaveDeviceInfoRecord record(uint8_t last, const char* name) {
    WeaveDeviceInfoRecord r;
    for (size_t i = 0; i < r.bytes.size(); ++i) r.bytes[i] = static_cast<uint8_t>(i * 7 + last);
    r.bytes[5] = last;
    // Bytes 74 to 129 hold the name. Zeroing all 56 first clears the pattern behind a short name;
    // snprintf keeps at most 55 characters and a closing zero.
    std::fill(r.bytes.begin() + 74, r.bytes.begin() + 130, 0);
    std::snprintf(reinterpret_cast<char*>(r.bytes.data() + 74), 56, "%s", name);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> master(kCloudMasterKeyBlobSize);
    for (size_t i = 0; i < master.size(); ++i) master[i] = static_cast<uint8_t>(0x31 + i);
    master[0] = 2;
    auto wrongCount = master;
    // Only the leading count changes; the size still fits two keys.
    wrongCount[0] = 1;
    const auto devices = CloudPairingClient::deviceInfoBlob({record(1, "Left buds"), record(2, "Studio")});
    auto shortDevices = devices;
    shortDevices.resize(300);
    // The chain stops at the first failed write, so later seeds are then missing.
    bool ok = write(dir / "master_keys", master) && write(dir / "master_wrong_count", wrongCount) &&
              write(dir / "device_info_two", devices) && write(dir / "device_info_empty", {0, 0}) &&
              write(dir / "device_info_short", shortDevices) &&
              writeEvent(dir / "event_master_keys", "MasterKeysAvailable", "kMasterKeyBlob", master) &&
              writeEvent(dir / "event_device_info", "DeviceInfoAvailable", "kDeviceInfoBlob", devices) &&
              writeEvent(dir / "event_device_info_short", "DeviceInfoAvailable", "kDeviceInfoBlob", shortDevices);
    return ok ? 0 : 1;
}
