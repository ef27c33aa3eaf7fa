// The pseudo-terminal serial ports, driven from the local-program side
// through the slave path the handler names.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/server/controller/com_port_handler.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using tessel::testing::waitFor;

struct Delivery {
    uint64_t link;
    std::string bytes;
};

// Owner that records each delivery and answers `accept`.
class RecordingPorts : public ComPortHandler {
public:
    RecordingPorts(uint8_t mode, bool perLinkTerminal, uint32_t chunkSize, bool accept = true)
        : ComPortHandler(mode, perLinkTerminal, chunkSize, 15105), accept_(accept) {}
    ~RecordingPorts() override { shutdownPorts(); }

    bool deliverToStack(uint64_t link, const uint8_t* bytes, size_t length) override {
        std::lock_guard<std::mutex> lock(m_);
        deliveries_.push_back({link, std::string(reinterpret_cast<const char*>(bytes), length)});
        return accept_;
    }

    std::vector<Delivery> deliveries() {
        std::lock_guard<std::mutex> lock(m_);
        return deliveries_;
    }
    size_t count() { return deliveries().size(); }
    std::string received() {
        std::string all;
        for (const auto& d : deliveries()) all += d.bytes;
        return all;
    }

    using ComPortHandler::masterDescriptor;

    void write(uint64_t link, const std::string& s, bool toSlave) {
        writeToLink(link, reinterpret_cast<const uint8_t*>(s.data()), s.size(), toSlave);
    }

private:
    std::mutex m_;
    std::vector<Delivery> deliveries_;
    bool accept_;
};

size_t logCount(const std::string& needle) {
    const std::string log = tessel::testing::readFile(tessel::log::logFilePath());
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

// A local program's end of a terminal.
class LocalProgram {
public:
    explicit LocalProgram(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~LocalProgram() { closeNow(); }
    bool ok() const { return fd_ >= 0; }
    void closeNow() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool send(const std::string& s) { return ::write(fd_, s.data(), s.size()) == ssize_t(s.size()); }
    // Reads until `n` bytes came.
    std::string receive(size_t n) {
        std::string got;
        waitFor([&] {
            char buf[512];
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r > 0) got.append(buf, size_t(r));
            return got.size() >= n;
        });
        return got;
    }
    // True once the terminal has been hung up: end of file or EIO.
    bool hungUp() {
        char c;
        const ssize_t r = ::read(fd_, &c, 1);
        return r == 0 || (r < 0 && errno == EIO);
    }

private:
    int fd_;
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
    return s;
}

// Sends `marker` through the link's terminal and back: by then any read the
// handler was going to make on its own has had its chance.
void roundTrip(RecordingPorts& ports, uint64_t link, LocalProgram& local) {
    ports.write(link, "#", false);
    ASSERT_EQ(local.receive(1), "#");
}

struct ReadCase {
    const char* name;
    uint32_t chunkSize;
    size_t written;
};

class ComPortReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ComPortReadTest, WritesReachTheOwnerInChunksPacedByResume) {
    const ReadCase& c = GetParam();
    RecordingPorts ports(0, true, c.chunkSize);
    ASSERT_TRUE(ports.openPty(7));
    auto path = ports.ttyName(7);
    ASSERT_TRUE(path);
    LocalProgram local(*path);
    ASSERT_TRUE(local.ok());
    const std::string data = pattern(c.written);
    ASSERT_TRUE(local.send(data));

    ASSERT_TRUE(waitFor([&] { return ports.count() == 1; }));
    const size_t first = ports.deliveries()[0].bytes.size();
    EXPECT_LE(first, c.chunkSize);
    EXPECT_EQ(ports.deliveries()[0].link, 7u);
    roundTrip(ports, 7, local);
    EXPECT_EQ(ports.count(), 1u) << "read again without resumeReading";

    while (ports.received().size() < data.size()) {
        const size_t before = ports.count();
        ports.resumeReading(7);
        ASSERT_TRUE(waitFor([&] { return ports.count() > before; }));
    }
    for (const auto& d : ports.deliveries()) EXPECT_LE(d.bytes.size(), c.chunkSize);
    EXPECT_EQ(ports.received(), data);
}

INSTANTIATE_TEST_SUITE_P(Chunks, ComPortReadTest,
                         ::testing::Values(ReadCase{"OwnersChunkShortWrite", 1007, 40},
                                           ReadCase{"OneByteChunks", 1, 5},
                                           ReadCase{"SmallChunksLongWrite", 16, 100},
                                           ReadCase{"OwnersChunkLongWrite", 1007, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComPortHandlerTest, RefusedDeliveryIsLogged) {
    RecordingPorts ports(0, true, 1007, false);
    ASSERT_TRUE(ports.openPty(1));
    LocalProgram local(*ports.ttyName(1));
    const size_t before = logCount("Failed to send data to the stack");
    ASSERT_TRUE(local.send("x"));
    ASSERT_TRUE(waitFor([&] { return logCount("Failed to send data to the stack") > before; }));
}

struct WriteCase {
    const char* name;
    bool toSlave;
};

class ComPortWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Into the master: local programs read it. Into the slave: it comes back
// out of the master, to the owner.
TEST_P(ComPortWriteTest, OwnersDataComesOutOfTheOtherSide) {
    RecordingPorts ports(0, true, 1007);
    ASSERT_TRUE(ports.openPty(3));
    LocalProgram local(*ports.ttyName(3));
    ASSERT_TRUE(local.ok());
    const std::string data = pattern(300);
    ports.write(3, data, GetParam().toSlave);
    if (GetParam().toSlave) {
        ASSERT_TRUE(waitFor([&] {
            ports.resumeReading(3);
            return ports.received().size() >= data.size();
        }));
        EXPECT_EQ(ports.received(), data);
    } else {
        EXPECT_EQ(local.receive(data.size()), data);
        EXPECT_EQ(ports.count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, ComPortWriteTest,
                         ::testing::Values(WriteCase{"ToMaster", false}, WriteCase{"ToSlave", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComPortHandlerTest, WriteOnlyModeNeverDelivers) {
    RecordingPorts ports(ComPortHandler::kModeWriteOnly, true, 1007);
    ASSERT_TRUE(ports.openPty(4));
    const int master = ports.masterDescriptor(4);
    ASSERT_GE(master, 0);
    EXPECT_TRUE(::fcntl(master, F_GETFL) & O_NONBLOCK);
    LocalProgram local(*ports.ttyName(4));
    ASSERT_TRUE(local.send("ignored"));
    ports.write(4, "hello", false);
    EXPECT_EQ(local.receive(5), "hello");
    roundTrip(ports, 4, local);
    EXPECT_EQ(ports.count(), 0u);
    int pending = 0;
    ASSERT_EQ(::ioctl(master, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 7) << "write-only mode read from the terminal";
}

TEST(ComPortHandlerTest, MasterIsRawAtTheLinkSpeed) {
    RecordingPorts ports(0, true, 1007);
    ASSERT_TRUE(ports.openPty(1));
    struct termios2 tio {};
    ASSERT_EQ(::ioctl(ports.masterDescriptor(1), TCGETS2, &tio), 0);
    // A kernel may refuse arbitrary speeds on a pseudo-terminal; the handler
    // then says so and goes on.
    if (logCount("Arbitrary speed refused") == 0) {
        EXPECT_EQ(tio.c_ospeed, 0x300000u);
        EXPECT_EQ(tio.c_ispeed, 0x300000u);
    }
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST(ComPortHandlerTest, OpeningAnOpenLinkKeepsItsTerminal) {
    RecordingPorts ports(0, true, 1007);
    ASSERT_TRUE(ports.openPty(5));
    const auto first = ports.ttyName(5);
    const int master = ports.masterDescriptor(5);
    ASSERT_TRUE(ports.openPty(5));
    EXPECT_EQ(ports.ttyName(5), first);
    EXPECT_EQ(ports.masterDescriptor(5), master);
    ASSERT_TRUE(ports.openPty(6));
    EXPECT_NE(ports.ttyName(6), first);
}

TEST(ComPortHandlerTest, SharedTerminalOutlivesTheFirstLink) {
    RecordingPorts ports(0, false, 1007);
    ASSERT_TRUE(ports.openPty(10));
    ASSERT_TRUE(ports.openPty(20));
    const auto path = ports.ttyName(10);
    ASSERT_TRUE(path);
    EXPECT_EQ(ports.ttyName(20), path);
    LocalProgram local(*path);
    ASSERT_TRUE(local.ok());

    ports.closeLinkAsync(10);
    ASSERT_TRUE(waitFor([&] { return !ports.ttyName(10); }));
    EXPECT_EQ(ports.ttyName(20), path);

    ports.write(20, "still here", false);
    EXPECT_EQ(local.receive(10), "still here");
    ASSERT_TRUE(local.send("reply"));
    ASSERT_TRUE(waitFor([&] { return ports.count() == 1; }));
    EXPECT_EQ(ports.deliveries()[0].link, 20u);
    EXPECT_EQ(ports.deliveries()[0].bytes, "reply");

    ports.closeLinkAsync(20);
    EXPECT_TRUE(waitFor([&] { return local.hungUp(); }));
}

TEST(ComPortHandlerTest, CloseAllTearsEveryTerminalDown) {
    RecordingPorts ports(0, true, 1007);
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<LocalProgram>> locals;
    for (uint64_t link : {1, 2, 3}) {
        ASSERT_TRUE(ports.openPty(link));
        paths.push_back(*ports.ttyName(link));
        locals.push_back(std::make_unique<LocalProgram>(paths.back()));
        ASSERT_TRUE(locals.back()->ok());
    }
    // Suspended after a delivery: closing must still finish the source.
    ASSERT_TRUE(locals[0]->send("x"));
    ASSERT_TRUE(waitFor([&] { return ports.count() == 1; }));

    ports.closeAllAsync();
    for (uint64_t link : {1, 2, 3}) EXPECT_TRUE(waitFor([&] { return !ports.ttyName(link); }));
    for (size_t i = 0; i < locals.size(); ++i) {
        EXPECT_TRUE(waitFor([&] { return locals[i]->hungUp(); })) << paths[i];
        locals[i]->closeNow();
        EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(paths[i]); })) << paths[i];
    }
}

TEST(ComPortHandlerTest, UnknownLinksAreLoggedOrIgnored) {
    RecordingPorts ports(0, true, 1007);
    ASSERT_TRUE(ports.openPty(1));
    LocalProgram local(*ports.ttyName(1));
    EXPECT_FALSE(ports.ttyName(99));
    const size_t before = logCount("No such device, can't read from the tty");
    ports.resumeReading(99);
    EXPECT_EQ(logCount("No such device, can't read from the tty"), before + 1);
    ports.write(99, "lost", false);
    ports.closeLinkAsync(99);
    // The known link is untouched, and nothing meant for 99 reached it.
    ports.write(1, "kept", false);
    EXPECT_EQ(local.receive(4), "kept");
    EXPECT_TRUE(ports.ttyName(1));
}

// A local program that stops reading must not wedge the link: writes give
// up after a bounded wait, and the terminal still closes.
TEST(ComPortHandlerTest, TerminalWhoseReaderWentAwayStillCloses) {
    auto ports = std::make_unique<RecordingPorts>(0, true, 1007);
    ASSERT_TRUE(ports->openPty(1));
    const std::string path = *ports->ttyName(1);
    {
        LocalProgram local(path);
        ASSERT_TRUE(local.ok());
    }
    const size_t before = logCount("Failed writing to com port");
    const std::string block = pattern(64 * 1024);
    for (int i = 0; i < 2; ++i) ports->write(1, block, false);
    ASSERT_TRUE(waitFor([&] { return logCount("Failed writing to com port") > before; }, std::chrono::seconds(20)));
    ports->closeAllAsync();
    ASSERT_TRUE(waitFor([&] { return !ports->ttyName(1); }));
    ports.reset(); // waits for the queued writes; hangs if they block
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(path); }, std::chrono::seconds(20)));
}

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

struct RaceCase {
    const char* name;
    bool perLinkTerminal;
    uint64_t secondLink;
};

class ComPortOpenRaceTest : public ::testing::TestWithParam<RaceCase> {};

// Callers racing to open a link (or the shared terminal) end up with one
// terminal, and closing leaves no descriptor behind.
TEST_P(ComPortOpenRaceTest, RacingOpensLeaveOneTerminal) {
    const RaceCase& c = GetParam();
    {
        // The dispatch event thread's own descriptors come with the first
        // read source and stay for the process.
        RecordingPorts warmUp(0, true, 1007);
        ASSERT_TRUE(warmUp.openPty(1));
    }
    const size_t before = openDescriptors();
    {
        RecordingPorts ports(0, c.perLinkTerminal, 1007);
        for (uint64_t round = 0; round < 20; ++round) {
            const uint64_t first = round * 100;
            const uint64_t second = first + c.secondLink;
            bool a = false, b = false;
            std::thread ta([&] { a = ports.openPty(first); });
            std::thread tb([&] { b = ports.openPty(second); });
            ta.join();
            tb.join();
            ASSERT_TRUE(a && b);
            EXPECT_EQ(ports.ttyName(first), ports.ttyName(second));
            ports.closeAllAsync();
            ASSERT_TRUE(waitFor([&] { return !ports.ttyName(first) && !ports.ttyName(second); }));
        }
    }
    EXPECT_TRUE(waitFor([&] { return openDescriptors() <= before; })) << openDescriptors() << " > " << before;
}

INSTANTIATE_TEST_SUITE_P(Opens, ComPortOpenRaceTest,
                         ::testing::Values(RaceCase{"SameLink", true, 0}, RaceCase{"SharedTerminal", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// An owner going away with terminals open closes them.
TEST(ComPortHandlerTest, DestroyingTheOwnerClosesOpenTerminals) {
    std::string path;
    std::unique_ptr<LocalProgram> local;
    {
        RecordingPorts ports(0, false, 1007);
        ASSERT_TRUE(ports.openPty(1));
        ASSERT_TRUE(ports.openPty(2));
        path = *ports.ttyName(1);
        local = std::make_unique<LocalProgram>(path);
        ASSERT_TRUE(local->send("pending"));
        ports.closeLinkAsync(2);
    }
    EXPECT_TRUE(waitFor([&] { return local->hungUp(); }));
}

} // namespace
} // namespace kelp
