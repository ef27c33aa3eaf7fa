// The recents export reader on arbitrary bytes: every input ends with
// success or one of the reader's codes, and every record it hands over goes
// through the migrator's record rules.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mail/plugins/quillecho/cr_csv_parser.h"
#include "mail/plugins/quillecho/quillecho.h"

namespace {

// The reader takes a path: each input is written to one file of this
// process, removed when the process ends.
struct InputFile {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quillecho-fuzz-" + std::to_string(::getpid()) + ".csv");
    ~InputFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const std::filesystem::path& inputPath() {
    static const InputFile file;
    return file.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel::quillecho;
    {
        std::FILE* f = std::fopen(inputPath().c_str(), "wb");
        if (!f) return 0;
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CRCSVParser parser(inputPath());
    size_t records = 0;
    parser.setParsedLineBlock([&](CRCSVParser&, const std::vector<std::string>& fields) {
        if (fields.empty()) std::abort();
        ++records;
        (void)decideRecord(fields);
    });
    const bool ok = parser.parse();
    if (ok != !parser.parserError()) std::abort();
    if (parser.parserError() && (parser.parserError()->code < 0 || parser.parserError()->code > 4)) std::abort();
    // Every record takes at least one byte or a line break of its own.
    if (records > size + 1) std::abort();
    return 0;
}
