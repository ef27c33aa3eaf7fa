// A GoogleTest environment that makes the diagnostics test network and
// moves the main thread into its client before the first test, when a case
// of one of the given suites is to run. Entered then, before the program starts
// any thread, every thread and process it starts later (the queues tools
// run from, the tools) is in the client too. A machine that cannot make
// the network (or lacks a required program) gives a reason to skip.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/diag_test_network.h"

namespace tessel::testing {

class DiagClientEnvironment : public ::testing::Environment {
public:
    // Registers the environment for `suite`; the pointer stays valid for the
    // program. A program has one network: a second suite that asks for it
    // (with the same options) shares the first one's, with the programs both
    // require.
    static DiagClientEnvironment* add(std::string suite, DiagTestNetwork::Options options = {},
                                      std::vector<std::string> requiredPrograms = {}) {
        static DiagClientEnvironment* added = nullptr;
        if (added) {
            added->suites_.push_back(std::move(suite));
            added->required_.insert(added->required_.end(), requiredPrograms.begin(), requiredPrograms.end());
            return added;
        }
        added = static_cast<DiagClientEnvironment*>(::testing::AddGlobalTestEnvironment(
            new DiagClientEnvironment(std::move(suite), std::move(options), std::move(requiredPrograms))));
        return added;
    }

    void SetUp() override {
        const auto* unit = ::testing::UnitTest::GetInstance();
        bool wanted = false;
        for (int i = 0; i < unit->total_test_suite_count(); ++i)
            for (const auto& suite : suites_)
                if (unit->GetTestSuite(i)->name() == suite && unit->GetTestSuite(i)->test_to_run_count() > 0)
                    wanted = true;
        if (!wanted) return;
        skip_ = DiagTestNetwork::unavailableReason();
        if (!skip_.empty()) return;
        for (const auto& program : required_)
            if (!std::filesystem::exists(program)) skip_ += program + " is not installed; ";
        if (!skip_.empty()) return;
        std::string error;
        network_ = DiagTestNetwork::create(options_, &error);
        if (!network_) {
            skip_ = "the test network could not be made: " + error;
            return;
        }
        scope_.emplace(network_->enterClient());
        if (!*scope_) skip_ = "cannot enter the client: " + scope_->error();
    }
    void TearDown() override {
        scope_.reset();
        network_.reset();
    }

    // Why the suite's cases skip; empty when the network is there.
    const std::string& skip() const { return skip_; }
    DiagTestNetwork* network() const { return network_.get(); }

private:
    DiagClientEnvironment(std::string suite, DiagTestNetwork::Options options, std::vector<std::string> required)
        : suites_{std::move(suite)}, options_(std::move(options)), required_(std::move(required)) {}

    std::vector<std::string> suites_;
    DiagTestNetwork::Options options_;
    std::vector<std::string> required_;
    std::string skip_;
    std::unique_ptr<DiagTestNetwork> network_;
    std::optional<DiagTestNetwork::ClientScope> scope_;
};

} // namespace tessel::testing
