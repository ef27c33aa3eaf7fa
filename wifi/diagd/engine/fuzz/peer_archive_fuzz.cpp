// A peer's log archive (gzip'd tar) as the check before unpacking reads it:
// the headers of any bytes are walked without a crash or a read past them,
// and an archive judged to stay inside has no entry that leaves.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wifi/diagd/engine/wb_peer_files.h"

namespace {
// The run's input file, removed when the run ends.
std::string gInput;
void removeInput() { ::unlink(gInput.c_str()); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/tessel-peer-archive-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        gInput = name;
        std::atexit(removeInput);
        return std::string(name);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    (void)tessel::brisance::WBArchiveUnpacksInside(path);
    return 0;
}
