// The stand-in sharing daemon as the tests of its clients run it: started
// with their options, ready once it said so, and its change lines (see the
// README) read one prefix at a time. Ended with the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/helper_process.h"

namespace tessel::tethershare::testing {

class TetherdProcess {
public:
    // False (and nothing running) when it never said it was ready.
    bool start(std::vector<std::string> args = {}) {
        process_ = std::make_unique<tessel::testing::HelperProcess>("tetherd", std::move(args));
        if (process_->waitForLine("tetherd ready")) return true;
        process_.reset();
        return false;
    }
    void stop() { process_.reset(); }
    bool running() const { return process_ != nullptr; }
    // Its next line that starts with `prefix` (the lines before it are
    // passed over); empty when none came.
    std::string line(const std::string& prefix) {
        if (!process_) return {};
        for (std::string l = process_->readLine(); !l.empty(); l = process_->readLine())
            if (l.rfind(prefix, 0) == 0) return l;
        return {};
    }

private:
    std::unique_ptr<tessel::testing::HelperProcess> process_;
};

} // namespace tessel::tethershare::testing
