// The stand-in daemon's message handling against arbitrary frames: a frame
// that decodes is handled twice (the second sees what the first stored);
// every event is one of the service's, and the account holds only
// well-formed blobs.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>

#include "platform/driftpaird/service.h"
#include "platform/hopwire/wire.h"

using namespace tessel;
using namespace tessel::driftpaird;

namespace {

// Makes the directory on the first call and returns the same path from then on, so a run leaves
// one directory to remove.
const std::filesystem::path& storePath() {
    static const std::filesystem::path path = [] {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/driftpaird-fuzz-XXXXXX";
        const char* made = ::mkdtemp(dir);
        if (!made) __builtin_trap();
        // Static because the atexit handler captures nothing and still needs the path when the
        // process ends.
        static const std::filesystem::path kept = made;
        ::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(kept, ignored);
        });
        return kept / "Account.plist";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = hopwire::wire::decode(std::span(data, size), {});
    if (!frame) return 0;
    static const std::set<std::string> events = {"MasterKeysAvailable", "DeviceInfoAvailable", "OnlineStatusChanged",
                                                 "SignInStatusChanged", "DeviceInfoUploadStatus"};
    std::error_code ignored;
    // The Service below reads this file when it is built, so blobs stored for an earlier input
    // would otherwise carry over into this one.
    std::filesystem::remove(storePath(), ignored);
    Service service(storePath());
    for (int i = 0; i < 2; ++i) {
        auto outcome = service.handle(*frame->message);
        // handle() adds its "received" line before it looks at the request, so even an ignored
        // message must leave a line.
        if (outcome.lines.empty()) __builtin_trap();
        for (const auto& e : outcome.events) {
            const char* name = e->getString("kMsgId");
            if (!name || !events.count(name) || !e->getDictionary("kMsgArgs")) __builtin_trap();
        }
        if (service.masterKeyBlob() &&
            (service.masterKeyBlob()->size() != kMasterKeyBlobSize || (*service.masterKeyBlob())[0] != 2))
            __builtin_trap();
        if (service.deviceInfoBlob() && !Service::isDeviceInfoBlob(*service.deviceInfoBlob())) __builtin_trap();
    }
    return 0;
}
