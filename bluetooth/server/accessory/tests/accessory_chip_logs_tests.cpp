// The accessory chip's records: app diagnostics (lengths, the record's
// fields, the file), QRM metric records, SCP records, and their dispatch
// from the logging custom messages of a connected accessory.
#include <filesystem>
#include <fstream>

#include "bluetooth/server/accessory/accessory_chip_records.h"
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/stack/support/tests/log_since_case.h"

namespace kelp::accessory_testing {
namespace {

namespace fs = std::filesystem;
using support_test::logHas;

// One bud's record: counters 1 and 2, uptimes 10 to 16, versions from 1.2.3
// on, case hardware starting with the fused status, SCP 1.2.3.4.5.6.
Bytes budRecord(uint8_t fused, uint8_t bump = 0) {
    Bytes r(kAppDiagnosticsBudSize, 0);
    r[0] = uint8_t(1 + bump);
    r[4] = 2;
    for (size_t i = 0; i < 7; ++i) r[8 + 4 * i] = uint8_t(10 + i);
    for (size_t v = 0; v < 7; ++v)
        for (size_t b = 0; b < 3; ++b) r[36 + 3 * v + b] = uint8_t(1 + v + b);
    r[54] = fused;
    for (size_t i = 0; i < 6; ++i) r[57 + i] = uint8_t(1 + i);
    return r;
}

Bytes qrmPart(uint16_t length, uint8_t second, size_t size) {
    Bytes q(size, 0x5C);
    q[0] = 1;
    q[1] = second;
    q[2] = uint8_t(length);
    q[3] = uint8_t(length >> 8);
    return q;
}

TEST(AccessoryChipRecords, AppDiagnosticsByLength) {
    const Bytes one = budRecord(1), two = cat({budRecord(1), budRecord(9, 1)});
    struct Case {
        const char* what;
        Bytes data;
        bool ok;
        size_t buds, qrmPayloads;
    } cases[] = {
        {"one bud", one, true, 1, 0},
        {"two buds", two, true, 2, 0},
        {"one bud and QRM", cat({one, qrmPart(386, 0, 390)}), true, 1, 1},
        {"two buds and QRM", cat({two, qrmPart(388, 1, 776)}), true, 2, 2},
        {"length 100", Bytes(100, 1), false, 0, 0},
        {"length 63", Bytes(63, 1), false, 0, 0},
        {"length 905", Bytes(905, 1), false, 0, 0},
        {"empty", Bytes(), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppDiagnostics d;
        ASSERT_EQ(ParseAppDiagnostics(c.data.empty() ? nullptr : c.data.data(), c.data.size(), &d), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(d.buds.size(), c.buds);
        EXPECT_EQ(d.qrmPayloads.size(), c.qrmPayloads);
        for (const auto& p : d.qrmPayloads) EXPECT_EQ(p.size(), kQrmExtendedLinkInfoSize);
    }
    // A QRM header of another length (or above 386 with a zero second
    // byte) is not taken.
    AppDiagnostics d;
    const Bytes bad = cat({one, qrmPart(390, 0, 390)});
    ASSERT_TRUE(ParseAppDiagnostics(bad.data(), bad.size(), &d));
    EXPECT_TRUE(d.qrmPayloads.empty());
    EXPECT_TRUE(d.qrmInvalid);
    EXPECT_EQ(d.qrmLength, 390);
    EXPECT_EQ(d.qrmByte1, 0);
}

TEST(AccessoryChipRecords, TheDiagnosticsFileNamesEveryField) {
    AppDiagnostics d;
    const Bytes two = cat({budRecord(1), budRecord(9, 1)});
    ASSERT_TRUE(ParseAppDiagnostics(two.data(), two.size(), &d));
    EXPECT_EQ(d.buds[0].fusedStatus(), 1);
    EXPECT_EQ(d.buds[1].fusedStatus(), 9);
    const std::string text = FormatAppDiagnostics(d, "Buds", "00:1B:DC:0F:00:02", 0x2002);
    EXPECT_EQ(text.rfind("App Diagnostics Info Collected from Accessory Device\n\nDeviceName : Buds\n"
                         "Device Bluetooth Address : 00:1B:DC:0F:00:02\nDevice Product ID : 8194\n"
                         "\n======Primary Device======\n"
                         "  Pri A2DP Uptime.. 10\n  Sec A2DP Uptime.. 11\n  Pri HFP Uptime... 12\n"
                         "  Sec HFP Uptime... 13\n  Pri AAC Uptime... 14\n  Sec AAC Uptime... 15\n"
                         "  Total Uptime..... 16\n  Num C-Swaps...... 1\n  Num UC-Swaps..... 2\n"
                         "  Bud Active FW.... 1.2.3\n  Bud Pending FW... 2.3.4\n  Bud Previous FW.. 3.4.5\n"
                         "  Bud HW Ver....... 4.5.6\n  Case FW Ver...... 5.6.7\n  Case HW Ver...... 1.8.9\n"
                         "  Case FWUP Ver.... 6.7.8\n  SCP Ver.......... 1.2.3.4.5.6\n"
                         "\n======Secondary Device======\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("  Num C-Swaps...... 2\n"), std::string::npos);
    EXPECT_NE(text.find("  Case HW Ver...... 9.8.9\n"), std::string::npos);
}

TEST(AccessoryChipRecords, QrmRecordsMustHoldTheirTypesSize) {
    struct Case {
        uint8_t type;
        size_t payload;
        QrmStatus status;
    } cases[] = {
        {0, 536, QrmStatus::kOk},          {1, 166, QrmStatus::kOk},          {2, 46, QrmStatus::kOk},
        {3, 49, QrmStatus::kOk},           {4, 45, QrmStatus::kOk},           {1, 165, QrmStatus::kBadLength},
        {4, 46, QrmStatus::kBadLength},    {5, 45, QrmStatus::kUnknownType},  {0, 0, QrmStatus::kNoData},
    };
    for (const Case& c : cases) {
        Bytes record = {4, 0x00, 0x00, c.type};
        record.resize(4 + c.payload, 0x11);
        QrmRecord out;
        EXPECT_EQ(ParseQrmRecord(record.data(), record.size(), &out), c.status) << int(c.type) << " " << c.payload;
        if (c.status == QrmStatus::kOk) {
            EXPECT_EQ(out.payload, record.data() + 4);
            EXPECT_EQ(out.length, c.payload);
        }
    }
}

TEST(AccessoryChipRecords, ScpRecordsAreLittleEndian) {
    const uint8_t data[] = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(ScpRecord(0x01020304, 0x0A0B0C0D, data, 3),
              (std::vector<uint8_t>{0x01, 0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x03, 0x00, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(ScpRecord(1, 2, nullptr, 0).size(), 11u);
}

class ChipLogsTest : public AccessoryLogTest {
protected:
    static std::string diagnosticsFile() { return file("AccessoryDiagnosticsInfo.txt"); }
    int32_t deliver(uint32_t type, const Bytes& data, const BdAddr& address = AccessorySpec{}.address) {
        return m()->recvLoggingHandler(address, type, uint16_t(data.size()), data.empty() ? nullptr : data.data());
    }
};

TEST_F(ChipLogsTest, AppDiagnosticsAreWrittenAndBadLengthsRefused) {
    connect(makeDevice());
    EXPECT_EQ(deliver(32, Bytes(100, 7)), 0);
    EXPECT_TRUE(logHas("Invalid APP Diag data : data->"));
    EXPECT_FALSE(fs::exists(diagnosticsFile()));

    ASSERT_EQ(deliver(32, cat({budRecord(9), qrmPart(386, 0, 390)})), 0);
    EXPECT_TRUE(logHas("DiagInfo received from 1 bud, QRM = 1"));
    EXPECT_TRUE(logHas("Accessory fused status : dev-fused"));
    const std::string text = read(diagnosticsFile());
    EXPECT_EQ(text.rfind("App Diagnostics Info Collected from Accessory Device\n\nDeviceName : TesselBuds\n", 0), 0u);
    EXPECT_NE(text.find("Device Product ID : 8194\n"), std::string::npos);
    EXPECT_EQ(text.find("Secondary"), std::string::npos);
    // Rewritten, not appended.
    ASSERT_EQ(deliver(32, cat({budRecord(1), budRecord(1)})), 0);
    const std::string again = read(diagnosticsFile());
    EXPECT_EQ(again.find("App Diagnostics Info"), again.rfind("App Diagnostics Info"));
    EXPECT_NE(again.find("Secondary"), std::string::npos);
}

TEST_F(ChipLogsTest, DispatchByTypeAndDevice) {
    connect(makeDevice());
    EXPECT_EQ(deliver(2, {0x10, 0x20}), 0);
    const std::string scp = read(m()->scpFileName(false));
    ASSERT_EQ(scp.size(), 13u);
    EXPECT_EQ(uint8_t(scp[0]), 0x01);
    EXPECT_EQ(scp.substr(9), std::string("\x02\x00\x10\x20", 4));
    EXPECT_EQ(deliver(77, {1}), 0);
    EXPECT_TRUE(logHas("Invalid Logging related type -> 77"));
    EXPECT_TRUE(logHas("recvLoggingHandler \""));
    // An address no device has.
    EXPECT_EQ(deliver(32, Bytes(64, 0), {0x00, 0x1B, 0xDC, 0x7E, 0x7E, 0x7E}), 8);
    // QRM records travel in the log stream.
    Bytes qrm = {4, 0x00, 0x00, 1};
    qrm.resize(4 + 166, 0x22);
    EXPECT_EQ(deliver(1024, qrm), 0);
    EXPECT_TRUE(logHas("recvQrmHandler: Sending QRM Daily Usage Metric"));
    qrm.push_back(0);
    EXPECT_EQ(deliver(1024, qrm), 0);
    EXPECT_TRUE(logHas("recvQrmHandler: Unexpected QRM data length: type 1 expected size 166 actual size 167"));
}

TEST_F(ChipLogsTest, ScpRecordsOfOtherProductsAreDropped) {
    AccessorySpec spec;
    spec.productId = 0x200E;
    connect(makeDevice(spec));
    EXPECT_EQ(deliver(2, {0x10}), 0);
    EXPECT_TRUE(logHas("SCP record of product 0x200e dropped"));
    EXPECT_FALSE(fs::exists(m()->scpFileName(false)));
    EXPECT_FALSE(fs::exists(m()->scpFileName(true)));
}

} // namespace
} // namespace kelp::accessory_testing
