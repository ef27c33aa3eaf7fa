// What the WebKit tests of message views share: running the main loop
// until a condition holds, fixture messages, and a script's result.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <optional>

#include <string>
#include <vector>

#include "platform/runloop/runloop.h"
#include "platform/webkit/testing/web_processes.h"
#include "platform/webkit/webkit.h"

namespace tessel::quillon::webkit_tests {

inline bool runUntil(const std::function<bool()>& condition, double seconds = 60) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

inline std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(QUILLON_CONTENT_FIXTURES_DIR) / name, std::fstream::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The script's result as JSON, or "error: " and the exception's text.
inline std::string evaluate(const webkit::WebViewRef& view, const std::string& script) {
    std::optional<std::string> result;
    view->evaluateJavaScript(script, [&](std::optional<std::string> json, std::string error) {
        result = json ? *json : "error: " + error;
    });
    EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
    return result.value_or("");
}

// The web-content processes this test program started that still run.
inline std::set<pid_t> webProcesses() { return tessel::testing::childWebProcesses(); }

} // namespace tessel::quillon::webkit_tests
