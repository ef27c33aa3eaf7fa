// The throughput tool's output read into progress and result records: the
// tool's real output of each kind of run (TCP and UDP, each way, one and
// two streams, client and server), chunks of running output, and lines too
// short or malformed, which are skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "wifi/diagd/tools/wb_perf_parsers.h"

namespace tessel::brisance {
namespace {

int64_t bytes(double value, double unit) { return static_cast<int64_t>(std::llround(value * unit)); }
// Sizes use binary multiples while rates use decimal ones, and the two must not be mixed. The
// tool's own figures show it: 1.00 MBytes in one second is 1048576 * 8 = 8388608 bits, printed as
// 8.39 Mbits/sec.
constexpr double KiB = 1024.0, MiB = KiB * 1024, GiB = MiB * 1024;

// With streams left at 0 the setter is not called, so the configuration keeps whatever make() gave
// it. The "no count" row depends on this: it stands for a caller who did not say how many streams
// there are, which is not the same as one who asked for 1.
WBPerfConfigurationRef config(bool udp, int64_t streams = 0) {
    auto c = WBPerfConfiguration::make();
    c->setUsingUDP(udp);
    if (streams) c->setNumberOfClientStreams(streams);
    return c;
}

// ---- Whole runs, as the tool printed them ----------------------------------------------

const char* kTCPUpload = R"(Connecting to host 127.0.0.1, port 19301
[  5] local 127.0.0.1 port 52760 connected to 127.0.0.1 port 19301
[ ID] Interval           Transfer     Bitrate         Retr  Cwnd
[  5]   0.00-1.00   sec  2.80 GBytes  24017 Mbits/sec    0    895 KBytes       
[  5]   1.00-2.00   sec  3.28 GBytes  28171 Mbits/sec    0   1023 KBytes       
[  5]   2.00-3.00   sec  3.03 GBytes  26022 Mbits/sec    0    895 KBytes       
- - - - - - - - - - - - - - - - - - - - - - - - -
[ ID] Interval           Transfer     Bitrate         Retr
[  5]   0.00-3.00   sec  9.11 GBytes  26070 Mbits/sec    0             sender
[  5]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec                  receiver

iperf Done.
)";

// In reverse mode the interval lines have no Retr column, and the 12 retransmits stand on the
// sender's summary line alone. Sent and received totals differ here (2.56 and 2.55 GBytes), so a
// parser that swaps the two roles is caught.
const char* kTCPDownload = R"(Connecting to host 127.0.0.1, port 19301
Reverse mode, remote host 127.0.0.1 is sending
[  5] local 127.0.0.1 port 52782 connected to 127.0.0.1 port 19301
[ ID] Interval           Transfer     Bitrate
[  5]   0.00-1.00   sec   877 MBytes  7359 Mbits/sec                  
[  5]   1.00-2.00   sec   876 MBytes  7349 Mbits/sec                  
[  5]   2.00-3.00   sec   865 MBytes  7254 Mbits/sec                  
- - - - - - - - - - - - - - - - - - - - - - - - -
[ ID] Interval           Transfer     Bitrate         Retr
[  5]   0.00-3.00   sec  2.56 GBytes  7321 Mbits/sec   12             sender
[  5]   0.00-3.00   sec  2.55 GBytes  7320 Mbits/sec                  receiver

iperf Done.
)";

// The columns change within one output: interval lines end in a lone datagram count, while summary
// lines carry jitter, lost/total and a percentage. The sender's line claims no loss; the
// receiver's has 178 of 199260, which is 0.089%.
const char* kUDPUpload = R"(Connecting to host 127.0.0.1, port 19301
[  5] local 127.0.0.1 port 41013 connected to 127.0.0.1 port 19301
[ ID] Interval           Transfer     Bitrate         Total Datagrams
[  5]   0.00-1.00   sec  2.16 GBytes  18577 Mbits/sec  70870  
[  5]   1.00-2.00   sec  2.13 GBytes  18262 Mbits/sec  69660  
[  5]   2.00-3.00   sec  1.79 GBytes  15396 Mbits/sec  58730  
- - - - - - - - - - - - - - - - - - - - - - - - -
[ ID] Interval           Transfer     Bitrate         Jitter    Lost/Total Datagrams
[  5]   0.00-3.00   sec  6.08 GBytes  17411 Mbits/sec  0.000 ms  0/199260 (0%)  sender
[  5]   0.00-3.00   sec  6.08 GBytes  17395 Mbits/sec  0.005 ms  178/199260 (0.089%)  receiver

iperf Done.
)";

// Here the interval lines already carry jitter and loss, since the client is the receiver. The
// receiver's summary ends at 3.04 and the sender's at 3.00, which shows whose line the duration is
// taken from.
const char* kUDPDownload = R"(Connecting to host 127.0.0.1, port 19301
Reverse mode, remote host 127.0.0.1 is sending
[  5] local 127.0.0.1 port 46409 connected to 127.0.0.1 port 19301
[ ID] Interval           Transfer     Bitrate         Jitter    Lost/Total Datagrams
[  5]   0.00-1.00   sec  1.22 MBytes  10.2 Mbits/sec  0.020 ms  0/39 (0%)  
[  5]   1.00-2.00   sec  1.19 MBytes  9.96 Mbits/sec  0.030 ms  0/38 (0%)  
[  5]   2.00-3.00   sec  1.19 MBytes  9.96 Mbits/sec  0.025 ms  0/38 (0%)  
- - - - - - - - - - - - - - - - - - - - - - - - -
[ ID] Interval           Transfer     Bitrate         Jitter    Lost/Total Datagrams
[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.000 ms  0/115 (0%)  sender
[  5]   0.00-3.04   sec  3.59 MBytes  9.91 Mbits/sec  0.025 ms  2/115 (1.7%)  receiver

iperf Done.
)";

// Two streams of 2.87 GBytes give a [SUM] of 5.74, so reading one stream's line would report half
// the traffic. The [SUM] interval lines have a retransmit count but no congestion window, a shape
// of tail that single-stream output does not have.
const char* kTCPTwoStreams = R"(Connecting to host 127.0.0.1, port 19301
[  5] local 127.0.0.1 port 49568 connected to 127.0.0.1 port 19301
[  7] local 127.0.0.1 port 49584 connected to 127.0.0.1 port 19301
[ ID] Interval           Transfer     Bitrate         Retr  Cwnd
[  5]   0.00-1.00   sec  1.41 GBytes  12106 Mbits/sec    0   1023 KBytes       
[  7]   0.00-1.00   sec  1.41 GBytes  12106 Mbits/sec    0    831 KBytes       
[SUM]   0.00-1.00   sec  2.82 GBytes  24211 Mbits/sec    0             
- - - - - - - - - - - - - - - - - - - - - - - - -
[  5]   1.00-2.00   sec  1.46 GBytes  12549 Mbits/sec    0    895 KBytes       
[  7]   1.00-2.00   sec  1.46 GBytes  12549 Mbits/sec    0    895 KBytes       
[SUM]   1.00-2.00   sec  2.92 GBytes  25097 Mbits/sec    0             
- - - - - - - - - - - - - - - - - - - - - - - - -
[ ID] Interval           Transfer     Bitrate         Retr
[  5]   0.00-2.00   sec  2.87 GBytes  12327 Mbits/sec    0             sender
[  5]   0.00-2.00   sec  2.87 GBytes  12327 Mbits/sec                  receiver
[  7]   0.00-2.00   sec  2.87 GBytes  12327 Mbits/sec    0             sender
[  7]   0.00-2.00   sec  2.87 GBytes  12327 Mbits/sec                  receiver
[SUM]   0.00-2.00   sec  5.74 GBytes  24654 Mbits/sec    0             sender
[SUM]   0.00-2.00   sec  5.74 GBytes  24653 Mbits/sec                  receiver

iperf Done.
)";

// The one lost datagram belongs to stream 7, whose line says 1/39 (2.6%), while the [SUM] says
// 1/78 (1.3%). The two figures tell a parser that takes the last stream from one that takes the
// total.
const char* kUDPTwoStreams = R"(Connecting to host 127.0.0.1, port 19301
[  5] local 127.0.0.1 port 56548 connected to 127.0.0.1 port 19301
[  7] local 127.0.0.1 port 40415 connected to 127.0.0.1 port 19301
[ ID] Interval           Transfer     Bitrate         Total Datagrams
[  5]   0.00-1.00   sec   640 KBytes  5.24 Mbits/sec  20  
[  7]   0.00-1.00   sec   640 KBytes  5.24 Mbits/sec  20  
[SUM]   0.00-1.00   sec  1.25 MBytes  10.5 Mbits/sec  40  
- - - - - - - - - - - - - - - - - - - - - - - - -
[ ID] Interval           Transfer     Bitrate         Jitter    Lost/Total Datagrams
[  5]   0.00-2.00   sec  1.22 MBytes  5.11 Mbits/sec  0.000 ms  0/39 (0%)  sender
[  5]   0.00-2.00   sec  1.22 MBytes  5.11 Mbits/sec  0.017 ms  0/39 (0%)  receiver
[  7]   0.00-2.00   sec  1.22 MBytes  5.11 Mbits/sec  0.000 ms  0/39 (0%)  sender
[  7]   0.00-2.00   sec  1.22 MBytes  5.11 Mbits/sec  0.011 ms  1/39 (2.6%)  receiver
[SUM]   0.00-2.00   sec  2.44 MBytes  10.2 Mbits/sec  0.000 ms  0/78 (0%)  sender
[SUM]   0.00-2.00   sec  2.44 MBytes  10.2 Mbits/sec  0.014 ms  1/78 (1.3%)  receiver

iperf Done.
)";

// A server that received: its summary is the receiver's alone.
const char* kTCPServerReceived = R"(-----------------------------------------------------------
Server listening on 19301 (test #1)
-----------------------------------------------------------
Accepted connection from 127.0.0.1, port 52744
[  5] local 127.0.0.1 port 19301 connected to 127.0.0.1 port 52760
[ ID] Interval           Transfer     Bitrate
[  5]   0.00-1.00   sec  2.80 GBytes  24015 Mbits/sec                  
[  5]   3.00-3.00   sec   384 KBytes  19539 Mbits/sec                  
- - - - - - - - - - - - - - - - - - - - - - - - -
[ ID] Interval           Transfer     Bitrate
[  5]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec                  receiver
)";

// A server that sent over UDP: only the sender's summary, with its own
// zero jitter and loss.
const char* kUDPServerSent = R"(-----------------------------------------------------------
Server listening on 19301 (test #1)
-----------------------------------------------------------
Accepted connection from 127.0.0.1, port 49548
[  5] local 127.0.0.1 port 19301 connected to 127.0.0.1 port 46409
[ ID] Interval           Transfer     Bitrate         Total Datagrams
[  5]   0.00-1.00   sec  1.22 MBytes  10.2 Mbits/sec  39  
- - - - - - - - - - - - - - - - - - - - - - - - -
[ ID] Interval           Transfer     Bitrate         Jitter    Lost/Total Datagrams
[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.000 ms  0/115 (0%)  sender
)";

// The figures wanted from one summary. An empty optional means that the result must hold no value,
// which is different from zero: a TCP upload has 0 retransmits, whereas a TCP server that received
// has none to report. The overall bitrate and the duration are plain doubles because each run in
// the table must give them.
struct Expected {
    std::optional<int64_t> sentBytes;
    std::optional<double> sentBitrate;
    std::optional<int64_t> receivedBytes;
    std::optional<double> receivedBitrate;
    double bitrate, duration;
    std::optional<int64_t> retransmits;
    std::optional<double> jitter;
    std::optional<int64_t> lost, total;
    std::optional<double> loss;
};

// Parses each complete output once and compares the figures field by field. Optionals are compared
// as they are, so a value that appears where none is wanted fails as surely as a wrong number.
TEST(WBPerfResultParse, EveryKindOfRunGivesItsSummary) {
    struct Row {
        const char* name;
        const char* output;
        bool udp;
        int64_t streams;
        Expected want;
    };
    // The overall bitrate is the receiver's where there is a receiver's line and the sender's
    // otherwise: the TCP upload wants 26069 and not 26070, while the UDP server, which has a
    // sender's line alone, wants 10.0. Jitter and loss follow the same choice, so that server's
    // zeros are real values and not empty ones.
    const Row rows[] = {
        {"tcp upload", kTCPUpload, false, 0,
         {bytes(9.11, GiB), 26070, bytes(9.11, GiB), 26069, 26069, 3.0, 0, {}, {}, {}, {}}},
        {"tcp download", kTCPDownload, false, 0,
         {bytes(2.56, GiB), 7321, bytes(2.55, GiB), 7320, 7320, 3.0, 12, {}, {}, {}, {}}},
        // UDP figures are the receiver's, not the sender's zeros.
        {"udp upload", kUDPUpload, true, 0,
         {bytes(6.08, GiB), 17411, bytes(6.08, GiB), 17395, 17395, 3.0, {}, 0.005, 178, 199260, 0.089}},
        {"udp download", kUDPDownload, true, 0,
         {bytes(3.59, MiB), 10.0, bytes(3.59, MiB), 9.91, 9.91, 3.04, {}, 0.025, 2, 115, 1.7}},
        // Several streams: the [SUM] lines, not the last stream's.
        {"tcp two streams", kTCPTwoStreams, false, 2,
         {bytes(5.74, GiB), 24654, bytes(5.74, GiB), 24653, 24653, 2.0, 0, {}, {}, {}, {}}},
        {"udp two streams", kUDPTwoStreams, true, 2,
         {bytes(2.44, MiB), 10.2, bytes(2.44, MiB), 10.2, 10.2, 2.0, {}, 0.014, 1, 78, 1.3}},
        // Without the stream count the [SUM] lines are still preferred.
        {"tcp two streams, no count", kTCPTwoStreams, false, 0,
         {bytes(5.74, GiB), 24654, bytes(5.74, GiB), 24653, 24653, 2.0, 0, {}, {}, {}, {}}},
        {"tcp server", kTCPServerReceived, false, 0,
         {{}, {}, bytes(9.11, GiB), 26069, 26069, 3.0, {}, {}, {}, {}, {}}},
        {"udp server", kUDPServerSent, true, 0,
         {bytes(3.59, MiB), 10.0, {}, {}, 10.0, 3.0, {}, 0.0, 0, 115, 0.0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The reference is kept in a local because the parser is handed the bare pointer, which
        // has to stay valid during the call.
        const auto c = config(r.udp, r.streams);
        auto result = WBPerfResultParseCompletedOutputConfiguration(r.output, c.get());
        // Stops the test here, since the checks below go through the result and would dereference
        // null.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->sentBytes(), r.want.sentBytes);
        EXPECT_EQ(result->sentBitrate(), r.want.sentBitrate);
        EXPECT_EQ(result->receivedBytes(), r.want.receivedBytes);
        EXPECT_EQ(result->receivedBitrate(), r.want.receivedBitrate);
        // An exact comparison works because both sides come from the same short decimal, such as
        // 26069 or 9.91, with no unit to convert: the tool printed these rates in Mbits/sec
        // already.
        EXPECT_EQ(result->bitrate(), r.want.bitrate);
        ASSERT_TRUE(result->duration());
        // Compared with a tolerance of a few last-place units, as a duration such as 3.04 may come
        // out of arithmetic on the two ends of the interval.
        EXPECT_DOUBLE_EQ(*result->duration(), r.want.duration);
        EXPECT_EQ(result->retransmits(), r.want.retransmits);
        EXPECT_EQ(result->jitter(), r.want.jitter);
        EXPECT_EQ(result->lostDatagrams(), r.want.lost);
        EXPECT_EQ(result->totalDatagrams(), r.want.total);
        EXPECT_EQ(result->lossPercent(), r.want.loss);
        // The parser sets figures only: times, output and configuration are the caller's.
        EXPECT_FALSE(result->start());
        EXPECT_FALSE(result->end());
        EXPECT_FALSE(result->standardOut());
        EXPECT_FALSE(result->configuration());
    }
}

// A run that failed or was stopped must give null, not a result full of zeros that a caller could
// take for a measurement. The interval line in the third output is a good one, so this also shows
// that progress lines are not promoted to a summary.
TEST(WBPerfResultParse, OutputWithoutASummaryGivesNoResult) {
    const char* outputs[] = {
        "",
        "iperf3: error - unable to connect to server: Connection refused\n",
        // Killed before the end: interval lines but no summary.
        ("Connecting to host 127.0.0.1, port 19301\n"
         "[  5]   0.00-1.00   sec  2.80 GBytes  24017 Mbits/sec    0    895 KBytes       \n"),
        "[ ID] Interval           Transfer     Bitrate         Retr\n- - - - - - - - -\n\niperf Done.\n",
    };
    for (const char* o : outputs) {
        // A null configuration is accepted. Each output is tried with none and with a UDP one, so
        // the outcome cannot hang on which kind of tail the parser expects.
        EXPECT_FALSE(WBPerfResultParseCompletedOutputConfiguration(o, nullptr)) << o;
        // The temporary configuration lives until the end of the full expression, so the pointer
        // from get() is still good while the parser runs.
        EXPECT_FALSE(WBPerfResultParseCompletedOutputConfiguration(o, config(true).get())) << o;
    }
    // Several streams asked for, but only one stream's summary: no total to report.
    const char* oneStream = "[  5]   0.00-2.00   sec  2.87 GBytes  12327 Mbits/sec                  receiver\n";
    // The same line is refused for 2 streams and accepted for 1. Reporting 2.87 GBytes for a
    // two-stream run would pass one stream off as the whole, so a [SUM] line is required as soon
    // as more than one stream was asked for.
    EXPECT_FALSE(WBPerfResultParseCompletedOutputConfiguration(oneStream, config(false, 2).get()));
    EXPECT_TRUE(WBPerfResultParseCompletedOutputConfiguration(oneStream, config(false, 1).get()));
}

// ---- Running output, chunk by chunk -----------------------------------------------------

struct Progress {
    double start, end;
    // This name hides the bytes() helper inside the struct alone; the rows below are outside it
    // and still call the function.
    int64_t bytes;
    double bitrate;
    std::optional<int64_t> retransmits, cwnd;
    std::optional<double> jitter;
    std::optional<int64_t> lost, total;
    std::optional<double> loss;
};

// One chunk can hold several finished intervals, and the update describes the latest. A caller
// that wants each interval therefore has to parse before more than one has gathered.
TEST(WBPerfUpdateParse, AChunkReportsItsLastInterval) {
    struct Row {
        const char* name;
        // An owned string, since one row is cut out of kTCPUpload at run time. The cut falls just
        // before the dashed rule, so the text still ends in a line feed and its third interval,
        // 2.00-3.00, counts as a finished line.
        std::string chunk;
        // The row holds the reference, which keeps the configuration alive for the bare pointer
        // passed in the loop.
        WBPerfConfigurationRef configuration;
        Progress want;
    };
    // A lone number after the rate is ambiguous by itself: under a TCP configuration it counts
    // retransmits, under a UDP one it is the datagram total, as with 70870. An interval of no
    // length (3.00-3.00) is valid and must be kept. A line that looks complete but has no line end
    // is left out too, since further columns may still be on their way.
    const Row rows[] = {
        {"tcp sender", "[  5]   1.00-2.00   sec  3.28 GBytes  28171 Mbits/sec    0   1023 KBytes       \n", config(false),
         {1, 2, bytes(3.28, GiB), 28171, 0, bytes(1023, KiB), {}, {}, {}, {}}},
        {"three lines: the last", std::string(kTCPUpload).substr(0, std::string(kTCPUpload).find("- - -")), config(false),
         {2, 3, bytes(3.03, GiB), 26022, 0, bytes(895, KiB), {}, {}, {}, {}}},
        {"tcp receiver", "[  5]   0.00-1.00   sec   877 MBytes  7359 Mbits/sec                  \n", config(false),
         {0, 1, bytes(877, MiB), 7359, {}, {}, {}, {}, {}, {}}},
        // The configuration says what a lone count after the rate is.
        {"udp sender", "[  5]   0.00-1.00   sec  2.16 GBytes  18577 Mbits/sec  70870  \n", config(true),
         {0, 1, bytes(2.16, GiB), 18577, {}, {}, {}, {}, 70870, {}}},
        {"udp receiver", "[  5]   1.00-2.00   sec  1.19 MBytes  9.96 Mbits/sec  0.030 ms  3/38 (7.9%)  \n", config(true),
         {1, 2, bytes(1.19, MiB), 9.96, {}, {}, 0.030, 3, 38, 7.9}},
        {"server's last short interval", "[  5]   3.00-3.00   sec   384 KBytes  19539 Mbits/sec                  \n",
         nullptr, {3, 3, bytes(384, KiB), 19539, {}, {}, {}, {}, {}, {}}},
        {"two streams: the sum",
         "[  5]   1.00-2.00   sec  1.46 GBytes  12549 Mbits/sec    0    895 KBytes       \n"
         "[  7]   1.00-2.00   sec  1.46 GBytes  12549 Mbits/sec    0    895 KBytes       \n"
         "[SUM]   1.00-2.00   sec  2.92 GBytes  25097 Mbits/sec    0             \n"
         "- - - - - - - - - - - - - - - - - - - - - - - - -\n",
         config(false, 2), {1, 2, bytes(2.92, GiB), 25097, 0, {}, {}, {}, {}, {}}},
        // A chunk may end inside a line: what follows the last line end waits.
        {"cut line left out",
         "[  5]   0.00-1.00   sec   877 MBytes  7359 Mbits/sec                  \n[  5]   1.00-2.00   sec   876 MBytes  73",
         config(false), {0, 1, bytes(877, MiB), 7359, {}, {}, {}, {}, {}, {}}},
        {"cut line that reads whole left out",
         "[  5]   0.00-1.00   sec   877 MBytes  7359 Mbits/sec\n[  5]   1.00-2.00   sec   876 MBytes  7349 Mbits/sec",
         config(false), {0, 1, bytes(877, MiB), 7359, {}, {}, {}, {}, {}, {}}},
        {"carriage returns", "[  5]   0.00-1.00   sec  1.00 MBytes  8.39 Mbits/sec\r\n", config(false),
         {0, 1, bytes(1, MiB), 8.39, {}, {}, {}, {}, {}, {}}},
        {"other rate units", "[  5]   0.00-1.00   sec  1000 Bytes  8.00 Kbits/sec\n", config(false),
         {0, 1, 1000, 0.008, {}, {}, {}, {}, {}, {}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto u = WBPerfUpdateParseUpdateOutputConfiguration(r.chunk, r.configuration.get());
        ASSERT_TRUE(u);
        // Start and end are compared exactly, which holds because the intervals used here lie on
        // whole seconds.
        EXPECT_EQ(u->intervalStart(), r.want.start);
        EXPECT_EQ(u->intervalEnd(), r.want.end);
        EXPECT_EQ(u->bytesTransferred(), r.want.bytes);
        ASSERT_TRUE(u->bitrate());
        // A tolerance is needed for the row in Kbits/sec: 8.00 Kbits/sec becomes 0.008 Mbits/sec,
        // and dividing by 1000 or multiplying by 0.001 may differ in the last bit.
        EXPECT_DOUBLE_EQ(*u->bitrate(), r.want.bitrate);
        // A printed 0 has to arrive as a present zero; the receiving rows, whose lines have no
        // such column, expect an empty value.
        EXPECT_EQ(u->retransmits(), r.want.retransmits);
        EXPECT_EQ(u->congestionWindow(), r.want.cwnd);
        EXPECT_EQ(u->jitter(), r.want.jitter);
        EXPECT_EQ(u->lostDatagrams(), r.want.lost);
        EXPECT_EQ(u->totalDatagrams(), r.want.total);
        EXPECT_EQ(u->lossPercent(), r.want.loss);
        // As with results, the parser fills in figures from the text and leaves the times and the
        // raw output unset.
        EXPECT_FALSE(u->start());
        EXPECT_FALSE(u->update());
        EXPECT_FALSE(u->standardOut());
    }
}

// Covers the lines a running tool prints between intervals, and those that must wait. The summary
// lines have the same columns as an interval, so if they were not told apart by their last word, a
// run would end with a false interval of 0 to 3 seconds holding the bytes of the whole run.
TEST(WBPerfUpdateParse, ChunksWithoutProgressGiveNoUpdate) {
    // The configuration is null except in the two-stream row, where the line itself is good and
    // the stream count is what makes the parser hold out for a [SUM] line.
    const std::pair<const char*, WBPerfConfigurationRef> rows[] = {
        {"", nullptr},
        {"Connecting to host 127.0.0.1, port 19301\n", nullptr},
        {"[  5] local 127.0.0.1 port 52760 connected to 127.0.0.1 port 19301\n", nullptr},
        {"[ ID] Interval           Transfer     Bitrate         Retr  Cwnd\n", nullptr},
        {"- - - - - - - - - - - - - - - - - - - - - - - - -\n", nullptr},
        // Summaries are the result, not progress.
        {"[  5]   0.00-3.00   sec  9.11 GBytes  26070 Mbits/sec    0             sender\n"
         "[  5]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec                  receiver\n\niperf Done.\n",
         nullptr},
        // Only a line that has not ended yet.
        {"[  5]   0.00-1.00   sec   877 MBytes  7359 Mbits/sec", nullptr},
        // Two streams asked for and the chunk holds no [SUM] line yet.
        {"[  5]   1.00-2.00   sec  1.46 GBytes  12549 Mbits/sec    0    895 KBytes       \n", config(false, 2)},
        {"iperf3: error - the server has terminated\n", nullptr},
    };
    for (const auto& [chunk, c] : rows) EXPECT_FALSE(WBPerfUpdateParseUpdateOutputConfiguration(chunk, c.get())) << chunk;
}

// ---- Lines too short for their fields, or malformed ---------------------------------------

TEST(WBPerfParse, ShortAndMalformedLinesAreSkipped) {
    // The line is stored without its line feed and without a role, because the loop adds different
    // endings to it.
    struct Row {
        const char* line;
        bool udp;
    };
    // Mostly a good line with one thing wrong, so a failure points at a single check. Some rows
    // need care in the number parsing: the C library's conversions accept "nan" and "inf", and
    // 99999999999999999999 GBytes is about 1.07e29 bytes, far above the 9.2e18 that an int64_t
    // holds. A sign is refused as well, so a negative size or count cannot get in.
    const Row rows[] = {
        {"[", false},
        {"[  5", false},
        {"[  5]", false},
        {"[  5]   0.00-3.00", false},
        {"[  5]   0.00-3.00   sec", false},
        {"[  5]   0.00-3.00   sec  9.11", false},
        {"[  5]   0.00-3.00   sec  9.11 GBytes", false},
        {"[  5]   0.00-3.00   sec  9.11 GBytes  26069", false},
        {"[ ID]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec", false},
        {"[abc]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec", false},
        {"[ -5]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec", false},
        {"  5]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec", false},
        {"[  5]   0.00_3.00   sec  9.11 GBytes  26069 Mbits/sec", false},
        {"[  5]   0.00-   sec  9.11 GBytes  26069 Mbits/sec", false},
        {"[  5]   -3.00   sec  9.11 GBytes  26069 Mbits/sec", false},
        {"[  5]   0.00-3.00   min  9.11 GBytes  26069 Mbits/sec", false},
        {"[  5]   0.00-3.00   sec  9,11 GBytes  26069 Mbits/sec", false},
        {"[  5]   0.00-3.00   sec  9.11 PBytes  26069 Mbits/sec", false},
        {"[  5]   0.00-3.00   sec  -9.11 GBytes  26069 Mbits/sec", false},
        {"[  5]   0.00-3.00   sec  nan GBytes  26069 Mbits/sec", false},
        {"[  5]   0.00-3.00   sec  inf GBytes  26069 Mbits/sec", false},
        {"[  5]   0.00-3.00   sec  99999999999999999999 GBytes  26069 Mbits/sec", false},
        {"[  5]   0.00-3.00   sec  9.11 GBytes  26069 Mbit/s", false},
        {"[  5]   0.00-3.00   sec  9.11 GBytes  x Mbits/sec", false},
        // TCP tails
        {"[  5]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec  abc", false},
        {"[  5]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec  -3", false},
        {"[  5]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec  0  1023", false},
        {"[  5]   0.00-3.00   sec  9.11 GBytes  26069 Mbits/sec  0  1023 KBytes  more", false},
        // UDP tails
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.025 ms", true},
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.025 ms  0/115", true},
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.025 s  0/115 (0%)", true},
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  x ms  0/115 (0%)", true},
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.025 ms  0-115 (0%)", true},
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.025 ms  0/ (0%)", true},
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.025 ms  0/115 (0%", true},
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.025 ms  0/115 0%)", true},
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  0.025 ms  0/115 (%)", true},
        {"[  5]   0.00-3.00   sec  3.59 MBytes  10.0 Mbits/sec  -1", true},
    };
    // Its rate, 8.00, occurs in none of the bad lines, so finding 8.0 in the update proves which
    // line was used. It has no tail after the rate, which lets it serve under both the TCP and the
    // UDP configuration.
    const std::string good = "[  5]   0.00-1.00   sec  1.00 MBytes  8.00 Mbits/sec\n";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        const auto c = config(r.udp);
        // Alone, as progress and as a summary of either role: nothing.
        EXPECT_FALSE(WBPerfUpdateParseUpdateOutputConfiguration(std::string(r.line) + "\n", c.get()));
        // The role word turns the line into a summary candidate. Both roles are tried because the
        // sender's and the receiver's figures go to different fields of the result.
        for (const char* role : {"  sender", "  receiver"})
            EXPECT_FALSE(WBPerfResultParseCompletedOutputConfiguration(std::string(r.line) + role + "\n", c.get()));
        // After a good line, the good line still stands.
        auto u = WBPerfUpdateParseUpdateOutputConfiguration(good + r.line + "\n", c.get());
        // The bad line comes last on purpose. A parser that looked at the final line alone, or
        // gave up at the first failure, would return null here.
        ASSERT_TRUE(u);
        EXPECT_EQ(u->bitrate(), 8.0);
    }
}

} // namespace
} // namespace tessel::brisance
