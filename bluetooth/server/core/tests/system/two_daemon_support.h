// Two kelpd daemons on one simulated air: each side has its own root, its
// own simulated controller (both naming one air directory) and its own
// wardend, which the first client of that root starts. Clients are
// kelp-leclient programs of a side's root. The test process's own root
// holds the sides' roots and the air; `Side::Enter` makes a side's root
// the current one while the test writes its files or starts its programs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/testclient/commanded_program.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/testing/helper_process.h"

namespace kelp::testing {

class TwoDaemonSystemTest : public ::testing::Test {
protected:
    struct Side {
        std::string name;
        std::vector<uint8_t> address; // most significant byte first
        std::filesystem::path root;
        std::optional<tessel::testing::HelperProcess> controller;

        std::string addressText() const;
        std::string log() const;
        std::filesystem::path trace() const;
        // The user unlocks the side's device (the first unlock since its
        // boot, the first time).
        void unlock() const;

        // The side's root as TESSEL_ROOT, for this process and the
        // programs it starts, while the object lives.
        class Enter {
        public:
            explicit Enter(const Side& side);
            ~Enter();
            Enter(const Enter&) = delete;
            Enter& operator=(const Enter&) = delete;

        private:
            std::filesystem::path previous_;
        };
    };

    void SetUp() override;
    void TearDown() override;

    // A number in the daemon's debug settings, read at its stack start.
    struct DebugSetting {
        std::string section;
        std::string key;
        int64_t value;
    };
    // The side's debug settings beyond the HCI trace, which SetUp writes.
    virtual std::vector<DebugSetting> debugSettings(const Side& side) const {
        (void)side;
        return {};
    }

    // The side's controller (again, after stopController), on the shared air.
    void startController(Side& side);
    // Ends the side's wardend (and with it kelpd) and its controller.
    void stopDaemon(Side& side);

    // A kelp-leclient of the side's root, checked in, the stack on.
    std::unique_ptr<leclient::CommandedProgram> checkedInClient(Side& side, const std::string& name);
    // B's scanner discovers A's advertiser: A's device UUID on B (empty,
    // with a failure, when it does not).
    std::string discoverA(leclient::CommandedProgram& advertiser, leclient::CommandedProgram& scanner);
    // Both clients become programmatic pairing agents (none paired yet).
    void registerPairingAgents(leclient::CommandedProgram& advertiser, leclient::CommandedProgram& scanner);
    // B, connected to A's `device`, pairs with it by numeric comparison,
    // both clients confirming the same number: B's device UUID on A (empty,
    // with a failure, when the pairing did not succeed on both sides).
    std::string pairByNumericComparison(leclient::CommandedProgram& advertiser, leclient::CommandedProgram& scanner,
                                        const std::string& device);
    // Both HCI traces decode in tshark without a malformed packet.
    void expectTracesDecode();
    // The side's debug settings file: the HCI trace and debugSettings(side).
    void writeDebugSettings(const Side& side);

    std::filesystem::path air_;
    Side a_{"a", {0x02, 0x11, 0x22, 0x33, 0x44, 0x0A}, {}, {}};
    Side b_{"b", {0x02, 0x11, 0x22, 0x33, 0x44, 0x0B}, {}, {}};
};

} // namespace kelp::testing
