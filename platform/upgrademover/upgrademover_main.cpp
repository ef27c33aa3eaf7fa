// upgrademover BUNDLE...: runs each migrator bundle once, in order, as the
// platform does after a system update, and prints what each reported.
// Exits 0 when every bundle loaded and answered success, 1 otherwise (2 for
// a usage error).
#include <cstdio>

#include "platform/upgrademover/upgrademover.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: upgrademover BUNDLE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        auto report = tessel::upgrademover::runMigratorBundle(argv[i]);
        if (!report.loaded) {
            std::printf("%s: not loaded: %s\n", argv[i], report.error.c_str());
            status = 1;
            continue;
        }
        std::printf("%s: data class %s, estimated %g s, progress %g, migration %s\n", argv[i],
                    report.dataClass.c_str(), double(report.estimatedDuration), double(report.progress),
                    report.succeeded ? "succeeded" : "failed");
        if (!report.succeeded) status = 1;
    }
    std::fflush(stdout);
    return status;
}
