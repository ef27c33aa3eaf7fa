// Command files and command lines: the splitter never writes past its
// words, every word is non-empty and holds no separator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bluetooth/tool/chipwright.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A file's lines as the runner reads them: at most 1023 characters each.
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, std::min(nl == std::string::npos ? text.size() - start : nl - start, size_t(1023)));
        start = nl == std::string::npos ? text.size() : nl + 1;
        line = line.c_str(); // a NUL ends the line, as fgets leaves it
        char* words[257];
        const int n = chipwright::chipwright_split_line(line.data(), words);
        if (n < -1 || n > 256) std::abort();
        for (int i = 0; i < n; ++i)
            if (!*words[i] || std::strpbrk(words[i], " \t")) std::abort();
    }
    return 0;
}
