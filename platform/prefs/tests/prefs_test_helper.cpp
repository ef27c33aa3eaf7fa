// A second process for the preferences tests. WHICH is "DOMAIN", "DOMAIN@USER"
// or "file:PATH" (relative to TESSEL_ROOT).
//
//   prefs_test_helper set WHICH KEY VALUE       sets a string and synchronizes
//   prefs_test_helper get WHICH KEY             prints the value's description, or "(absent)"
//   prefs_test_helper merge WHICH PREFIX COUNT  sets PREFIX-0 .. PREFIX-(COUNT-1) to their
//                                               index, synchronizing after each
//   prefs_test_helper write-loop WHICH BYTES    rewrites the domain for ever, each time with
//                                               "gen" = N and "payload" = BYTES bytes of
//                                               value N % 251; prints "ready" after the first write
//   prefs_test_helper await WHICH KEY           observes, prints "ready", waits until KEY
//                                               changes, prints "changed=VALUE"
// Prints what failed and exits non-zero on any failure.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/prefs/prefs.h"

using namespace tessel;

namespace {

int fail(const std::string& what) {
    std::printf("%s\n", what.c_str());
    std::fflush(stdout);
    return 1;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

prim::Result<prefs::DomainPtr> openDomain(std::string_view which) {
    if (which.starts_with("file:")) return prefs::Domain::openFile(std::string(which.substr(5)));
    auto at = which.find('@');
    if (at == std::string_view::npos) return prefs::Domain::open(which);
    return prefs::Domain::open(which.substr(0, at), which.substr(at + 1));
}

int run(int argc, char** argv) {
    if (argc < 3) return fail("usage: prefs_test_helper COMMAND WHICH...");
    std::string_view command = argv[1];
    auto opened = openDomain(argv[2]);
    if (!opened) return fail("open: " + opened.error()->description());
    prefs::DomainPtr d = opened.value();

    if (command == "set" && argc == 5) {
        if (auto r = d->setValue(argv[3], std::string(argv[4])); !r) return fail(r.error()->description());
        if (auto r = d->synchronize(); !r) return fail(r.error()->description());
        say("ok");
        return 0;
    }
    if (command == "get" && argc == 4) {
        auto v = d->copyValue(argv[3]);
        say(v ? v->description() : "(absent)");
        return 0;
    }
    if (command == "merge" && argc == 5) {
        long count = std::strtol(argv[4], nullptr, 10);
        for (long i = 0; i < count; ++i) {
            if (auto r = d->setValue(std::string(argv[3]) + "-" + std::to_string(i), i); !r)
                return fail(r.error()->description());
            if (auto r = d->synchronize(); !r) return fail(r.error()->description());
        }
        say("ok");
        return 0;
    }
    if (command == "write-loop" && argc == 4) {
        size_t size = std::strtoul(argv[3], nullptr, 10);
        int64_t gen = d->getInt("gen").value_or(0);
        for (bool first = true;; first = false) {
            ++gen;
            // Big and cheap to make, so that most of the time goes to writing.
            auto payload = prim::Data::make(std::vector<uint8_t>(size, static_cast<uint8_t>(gen % 251)));
            if (auto r = d->setValue("payload", payload); !r) return fail(r.error()->description());
            if (auto r = d->setValue("gen", gen); !r) return fail(r.error()->description());
            if (auto r = d->synchronize(); !r) return fail(r.error()->description());
            if (first) say("ready");
        }
    }
    if (command == "await" && argc == 4) {
        std::string key = argv[3];
        auto queue = dispatch::Queue::create("prefs.helper");
        auto seen = dispatch::Semaphore::create(0);
        auto token = d->addObserver(queue, [&](const std::vector<std::string>& keys) {
            for (const auto& k : keys)
                if (k == key) seen->signal();
        });
        if (!token) return fail("addObserver failed");
        say("ready");
        if (!seen->wait(dispatch::timeFromNow(std::chrono::seconds(60)))) return fail("timed out");
        auto v = d->getString(key);
        say("changed=" + v.value_or("(absent)"));
        d->removeObserver(token);
        return 0;
    }
    return fail("bad command");
}

} // namespace

int main(int argc, char** argv) { return run(argc, argv); }
