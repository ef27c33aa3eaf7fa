// A cpio archive from elsewhere as the copier unpacks it: any bytes are
// read without a crash or a read past them, and nothing is written outside
// the folder it unpacks into.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/payloadarchive/payload_archive.h"

namespace {
// The run's work folder, removed when the run ends.
std::filesystem::path gWork;
void removeWork() {
    std::error_code ec;
    std::filesystem::remove_all(gWork, ec);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    static const fs::path work = [] {
        char name[] = "/tmp/tessel-cpio-extract-fuzz-XXXXXX";
        if (!::mkdtemp(name) || ::chdir(name) != 0) std::abort();
        gWork = name;
        std::atexit(removeWork);
        return fs::path(name);
    }();
    // Relative paths are taken as given (absolute ones go below the
    // system root), so the work folder is this run's own.
    const fs::path archive = "in.cpio";
    const fs::path into = "out/inside";
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::error_code ec;
    fs::remove_all(work / "out", ec);
    auto* copier = tessel::payloadarchive::PayloadArchiveCopierNew();
    auto options = tessel::prim::Dictionary::make();
    options->set("extractCPIO", true);
    (void)tessel::payloadarchive::PayloadArchiveCopierCopyWithOptions(copier, archive.c_str(), into.c_str(), options);
    tessel::payloadarchive::PayloadArchiveCopierFree(copier);
    // Whatever was written lies below `into`.
    for (auto it = fs::recursive_directory_iterator(work / "out", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto rel = fs::relative(it->path(), work / "out", ec);
        if (!rel.empty() && *rel.begin() != "inside") std::abort();
    }
    return 0;
}
