// Writes the seed corpus of driftpaird_request_fuzz into the directory
// given: one encoded frame per file, each a request as kelpd's cloud
// pairing client sends it.
#include <cstdio>
#include <filesystem>

#include "platform/driftpaird/service.h"
#include "platform/hopwire/wire.h"

using namespace tessel;
using namespace tessel::hopwire;

namespace {

// A null `args` leaves "kMsgArgs" out of the frame, which gives the daemon a different input from
// an empty dictionary.
bool write(const std::filesystem::path& dir, const char* file, const char* name, Ref<Dictionary> args) {
    auto m = Dictionary::make();
    m->setString("kMsgId", name);
    if (args) m->set("kMsgArgs", args);
    return wire::writeFrameFile(dir / file, wire::Header{}, *m);
}

Ref<Dictionary> blob(const char* key, std::vector<uint8_t> bytes) {
    auto d = Dictionary::make();
    d->setData(key, bytes);
    return d;
}

} // namespace

// Creates the directory if needed, then builds both blobs so that Service::handle accepts them and
// the seeds get past its "malformed" checks.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> master(driftpaird::kMasterKeyBlobSize, 0x5D);
    master[0] = 2;
    // Two records make 2 + 2 * 152 = 306 bytes, and the leading bytes 0, 2 are the matching
    // big-endian count.
    std::vector<uint8_t> devices(2 + 2 * driftpaird::kDeviceRecordSize, 0x3A);
    devices[0] = 0, devices[1] = 2;
    // The chain stops at the first frame that cannot be written and the exit status becomes 1.
    // "delete_all" carries {0, 0}, a count of zero, because that is the one blob a deletion is
    // accepted with.
    const bool ok = write(dir, "get_master_key", "getMasterKey", Dictionary::make()) &&
                    write(dir, "write_master_key", "writeMasterKey", blob("kMasterKeyBlob", master)) &&
                    write(dir, "get_accessory_key", "getAccessoryKey", Dictionary::make()) &&
                    write(dir, "write_accessory_key", "writeAccessoryKey", blob("kDeviceInfoBlob", devices)) &&
                    write(dir, "delete_all", "deleteAllAccessories", blob("kDeviceInfoBlob", {0, 0})) &&
                    write(dir, "get_sign_in_status", "getSignInStatus", Dictionary::make()) &&
                    write(dir, "start", "Start", nullptr);
    return ok ? 0 : 1;
}
