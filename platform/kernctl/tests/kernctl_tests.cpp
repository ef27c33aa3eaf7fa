// Control names to the simulated controllers' terminals, and the terminal's
// attributes as socket options. A pseudo-terminal of the test's own stands
// for a controller's.
#include "platform/kernctl/kernctl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/btcontroller/controller.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"

namespace tessel::kernctl {
namespace {

// A terminal published as the controller `id`'s, as the simulator does.
class Terminal {
public:
    explicit Terminal(const std::string& id) : id_(id) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        path_ = ::ptsname(master_);
        std::filesystem::create_directories(btc::ptyPathFile(id).parent_path());
        std::ofstream(btc::ptyPathFile(id)) << path_ << "\n";
    }
    ~Terminal() {
        std::filesystem::remove(btc::ptyPathFile(id_));
        if (master_ >= 0) ::close(master_);
    }
    const std::string& path() const { return path_; }

private:
    std::string id_, path_;
    int master_ = -1;
};

TEST(KernelControl, ANameIsItsControllersTerminalWhileOneIsPublished) {
    Terminal line("kernctl-test");
    ASSERT_FALSE(line.path().empty());
    EXPECT_EQ(terminalFor("kernctl-test"), line.path());
    uint32_t first = 0, again = 0;
    ASSERT_TRUE(lookup("kernctl-test", &first));
    ASSERT_TRUE(lookup("kernctl-test", &again));
    EXPECT_EQ(first, again) << "one control, one id";

    int fd = socket();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(connect(fd, first, 1), -1) << "only unit 0";
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(connect(fd, first + 1000, 0), -1) << "an id never looked up";
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(connect(fd, first, 0), 0);

    termios t{};
    ASSERT_EQ(getOption(fd, kGetTerminalAttributes, &t), 0) << "the socket is the terminal now";
    ::cfsetspeed(&t, B115200);
    ASSERT_EQ(setOption(fd, kSetTerminalAttributes, t), 0);
    termios back{};
    ASSERT_EQ(getOption(fd, kGetTerminalAttributes, &back), 0);
    EXPECT_EQ(::cfgetospeed(&back), speed_t(B115200));
    EXPECT_EQ(getOption(fd, kSetTerminalAttributes, &back), -1) << "options are each for its own request";
    EXPECT_EQ(errno, ENOPROTOOPT);
    EXPECT_EQ(setOption(fd, kGetTerminalAttributes, t), -1);
    EXPECT_EQ(errno, ENOPROTOOPT);
    EXPECT_TRUE(clearToSend(fd));
    ::close(fd);
}

TEST(KernelControl, NamesThatAreNoControlNameNothing) {
    Terminal line("kernctl-test");
    const std::string longest(kMaxControlName - 1, 'n');
    Terminal longLine(longest);
    EXPECT_EQ(terminalFor(longest), longLine.path()) << "95 bytes are a name";
    Terminal tooLong(std::string(kMaxControlName, 'n')); // published, and still no name
    // A name with a "/" would reach another controller's file.
    std::filesystem::create_directories(btc::ptyPathFile("btcontroller").parent_path() / "btcontroller");
    uint32_t id = 0;
    for (const std::string& name : {std::string(), std::string(kMaxControlName, 'n'), std::string("btcontroller/../kernctl-test"),
                                    std::string("unknown-controller")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(terminalFor(name), "");
        errno = 0;
        EXPECT_FALSE(lookup(name, &id));
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST(KernelControl, TheBluetoothUartsNameIsTheControllerTheDeviceTreeNames) {
    Terminal fallback("btcontroller");
    Terminal named("kernctl-second");
    std::filesystem::remove(deviceports::descriptionPath());
    EXPECT_EQ(terminalFor("com.corvex.uart.bluetooth"), fallback.path()) << "the defaults without a device tree";

    auto bluetooth = prim::dict({{"name", "bluetooth"},
                                 {"properties", prim::dict({{"uart-control", "com.corvex.uart.test"},
                                                            {"simulated-controller", "kernctl-second"}})}});
    ASSERT_TRUE(deviceports::writeDescription(
                    *prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}})}}))
                    .ok());
    EXPECT_EQ(terminalFor("com.corvex.uart.test"), named.path());
    EXPECT_EQ(terminalFor("com.corvex.uart.bluetooth"), "") << "the default name is no longer the UART's";

    // Properties that are empty are the defaults.
    bluetooth = prim::dict({{"name", "bluetooth"},
                            {"properties", prim::dict({{"uart-control", ""}, {"simulated-controller", ""}})}});
    ASSERT_TRUE(deviceports::writeDescription(
                    *prim::dict({{"DeviceTree", prim::dict({{"name", "device-tree"}, {"children", prim::array({bluetooth})}})}}))
                    .ok());
    EXPECT_EQ(terminalFor("com.corvex.uart.bluetooth"), fallback.path());
    std::filesystem::remove(deviceports::descriptionPath());
}

} // namespace
} // namespace tessel::kernctl
