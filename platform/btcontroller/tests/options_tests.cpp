// The program's command line.
#include <gtest/gtest.h>

#include <set>

#include "platform/btcontroller/controller.h"
#include "platform/btcontroller/hci.h"

namespace tessel::btc {
namespace {

TEST(OptionsTest, ParsesFrontEndsIdentityAndFaults) {
    // One call mixes front end, identity, faults and controller limits, so options that disturb
    // one another would show here.
    auto r = parseControllerOptions({"--id", "left", "--address", "00:11:22:33:44:55", "--pty", "h5", "--drop",
                                     "0x0c03", "--hw-error-on", "0x1005:0x42", "--malformed-on", "0x1009:truncated",
                                     "--stall", "--no-le", "--lmp-version", "6", "--acl-buffers", "512:4"});
    // A failed parse gives a string instead of options. The streamed std::get runs just when the
    // assertion fails, so it does not throw on success.
    ASSERT_TRUE(std::holds_alternative<ControllerOptions>(r)) << std::get<std::string>(r);
    auto& o = std::get<ControllerOptions>(r);
    EXPECT_EQ(o.id, "left");
    EXPECT_EQ(formatAddress(o.config.address), "00:11:22:33:44:55");
    // Without --name the device name is made from the id.
    EXPECT_EQ(o.config.name, "Tessel left");
    // The one option --pty h5 sets both the front end and the line framing.
    EXPECT_EQ(o.frontEnd, ControllerOptions::FrontEnd::Pty);
    EXPECT_EQ(o.ptyFraming, LineFraming::H5);
    // The hexadecimal text 0x0c03 must come out as the opcode of Reset.
    EXPECT_TRUE(o.faults.drop.count(hci::opcode::kReset));
    // The argument splits at the colon into an opcode and the hardware error code to raise on it.
    EXPECT_EQ(o.faults.hwErrorOn.at(hci::opcode::kReadBufferSize), 0x42);
    EXPECT_EQ(o.faults.malformedOn.at(hci::opcode::kReadBdAddr), Faults::Malformed::Truncated);
    EXPECT_TRUE(o.faults.stall);
    EXPECT_FALSE(o.config.le);
    EXPECT_EQ(o.config.lmpVersion, 6);
    // 512:4 is the packet length followed by the number of buffers.
    EXPECT_EQ(o.config.aclLength, 512);
    EXPECT_EQ(o.config.aclCount, 4);

    // These two faults are given with H5 framing; the list of bad values has --h5drop refused
    // beside h4.
    auto h5 = parseControllerOptions({"--pty", "h5", "--h5drop", "3", "--h5corrupt", "2"});
    ASSERT_TRUE(std::holds_alternative<ControllerOptions>(h5)) << std::get<std::string>(h5);
    EXPECT_EQ(std::get<ControllerOptions>(h5).h5Drop, 3u);
    EXPECT_EQ(std::get<ControllerOptions>(h5).h5Corrupt, 2u);
    auto ds = parseControllerOptions({"--pty", "h4ds"});
    ASSERT_TRUE(std::holds_alternative<ControllerOptions>(ds));
    EXPECT_EQ(std::get<ControllerOptions>(ds).ptyFraming, LineFraming::H4DS);

    auto v = parseControllerOptions({"--virt", "dev/ctl", "--name", "Box"});
    ASSERT_TRUE(std::holds_alternative<ControllerOptions>(v));
    // A relative path is kept as given here, unlike --air-dir, which has to be absolute.
    EXPECT_EQ(*std::get<ControllerOptions>(v).virtualPath, "dev/ctl");
    EXPECT_EQ(std::get<ControllerOptions>(v).config.name, "Box");
}

TEST(OptionsTest, CoreVersionSetsTheVersionsAndTakesLeAwayBefore40) {
    auto old = parseControllerOptions({"--core-version", "2.1"});
    ASSERT_TRUE(std::holds_alternative<ControllerOptions>(old)) << std::get<std::string>(old);
    const ControllerConfig& c = std::get<ControllerOptions>(old).config;
    // The version numbers are the assigned ones, not the digits typed: 2.1 is 4 and 4.0 is 6.
    EXPECT_EQ(c.coreVersion, 4);
    EXPECT_EQ(c.hciVersion, 4);
    EXPECT_EQ(c.lmpVersion, 4);
    EXPECT_FALSE(c.le);
    EXPECT_TRUE(c.bredr);
    // --hci-version changes the HCI version alone, so 7 stands beside core version 6.
    auto le = parseControllerOptions({"--core-version", "4.0", "--hci-version", "7"});
    ASSERT_TRUE(std::holds_alternative<ControllerOptions>(le)) << std::get<std::string>(le);
    EXPECT_EQ(std::get<ControllerOptions>(le).config.coreVersion, 6);
    EXPECT_EQ(std::get<ControllerOptions>(le).config.hciVersion, 7);
    EXPECT_TRUE(std::get<ControllerOptions>(le).config.le);
    auto lacking = parseControllerOptions({"--lack", "0x0c37", "--lack", "0x0C28"});
    ASSERT_TRUE(std::holds_alternative<ControllerOptions>(lacking)) << std::get<std::string>(lacking);
    // Repeated --lack options add up, and the case of the hexadecimal digits does not matter.
    EXPECT_EQ(std::get<ControllerOptions>(lacking).config.lacking, (std::set<uint16_t>{0x0C37, 0x0C28}));
}

TEST(OptionsTest, AnAirDirectoryIsNamedByAnAbsolutePath) {
    auto own = parseControllerOptions({"--id", "x"});
    ASSERT_TRUE(std::holds_alternative<ControllerOptions>(own));
    EXPECT_FALSE(std::get<ControllerOptions>(own).airDir) << "the root's own air by default";
    auto shared = parseControllerOptions({"--air-dir", "/tmp/t/./air//"});
    ASSERT_TRUE(std::holds_alternative<ControllerOptions>(shared)) << std::get<std::string>(shared);
    // Dot parts and doubled slashes are folded away. The trailing slash counts, since
    // std::filesystem::path compares unequal with and without it.
    EXPECT_EQ(std::get<ControllerOptions>(shared).airDir, std::filesystem::path("/tmp/t/air/"));
    // The three cases are a missing value, an empty one and a relative path.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--air-dir"}, {"--air-dir", ""},
                                                {"--air-dir", "var/air"}})
        EXPECT_TRUE(std::holds_alternative<std::string>(parseControllerOptions(bad))) << bad.size();
}

TEST(OptionsTest, RefusesBadValues) {
    // Several entries sit just past a limit: 0x10000 does not fit a 16-bit opcode, 300 does not
    // fit a byte, and 249 characters are one more than an HCI local name holds. Asking for
    // --le-only with 3.0 contradicts itself, because versions before 4.0 have no LE.
    const std::vector<std::vector<std::string>> bad = {
        {"--id", "../x"},         {"--id"},          {"--address", "00:11"}, {"--pty", "h6"},
        {"--drop", "0x10000"},    {"--drop", "x"},   {"--hw-error-on", "0x0c03:300"},
        {"--malformed-on", "1:odd"}, {"--acl-buffers", "2000:1"}, {"--name", std::string(249, 'n')},
        {"--lack"}, {"--lack", "0x10000"}, {"--core-version", "4"}, {"--core-version", "6.0"}, {"--core-version"},
        {"--le-only", "--core-version", "3.0"},
        {"--bogus"},              {"--pty", "h4", "--h5drop", "1"}, {"--pty", "h5", "--h5corrupt", "x"},
    };
    // Every list names at least its option, so args[0] exists even where the value is missing.
    for (auto& args : bad) EXPECT_TRUE(std::holds_alternative<std::string>(parseControllerOptions(args))) << args[0];
}

} // namespace
} // namespace tessel::btc
