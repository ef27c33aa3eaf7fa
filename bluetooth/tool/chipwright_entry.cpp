// The program's entry: the first recognised option decides what it does.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_options.h"
#include "bluetooth/tool/chipwright_scripts.h"
#include "bluetooth/tool/chipwright_service.h"

namespace chipwright {

namespace {

void usage() {
    static const char* const kLines[] = {
        "Chipwright -- A Bluetooth Config/Control Tool",
        "",
        "Options:",
        "\t-h              This message.",
        "\t-f <filename>   Read commands from file at startup.",
        "\t-F sequence\t\truns the default script for a given sequence.",
        "\t-c <commands>   Execute commands from string at startup.",
        "",
    };
    for (const char* line : kLines) std::printf("%s\n", line);
}

// Runs each non-empty newline-separated piece; the number that failed.
int runCommandText(const char* text) {
    int failed = 0;
    std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t nl = all.find('\n', start);
        std::string piece = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!piece.empty() && chipwright_execute_line(piece.c_str(), nullptr) != 0) ++failed;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return failed;
}

} // namespace

int chipwright_main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    reset_option_parser();
    int c;
    // A one-shot run that had a failing line exits 1, so that a caller
    // (a script, a test) sees the failure rather than success.
    while ((c = chipwright_getopt(argc, argv, "c:hf:F:R")) != -1) {
        switch (c) {
        case 'c': return runCommandText(optarg) ? 1 : 0;
        case 'f': {
            int failed = 0;
            int result = chipwright_run_file(optarg, &failed);
            return result != 0 ? result : (failed ? 1 : 0);
        }
        case 'F': {
            int kind = scriptKindOf(optarg);
            if (!kind) return 1;
            return run_builtin_script(kind) != 0 ? 1 : 0;
        }
        case 'R': chipwright_service_flag = true; return service_listen();
        case 'h': usage(); return 0;
        default: break; // getopt has said what was wrong
        }
    }
    chipwright_interactive();
}

} // namespace chipwright
