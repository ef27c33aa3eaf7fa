/*
 * Turns report text into records in two stages. Each line is cut into words and read strictly into
 * a ReportLine, or dropped whole if a field fails, and lastOf then picks the line whose figures
 * fill the record. Both public parsers share this path. They differ in the role they look for and
 * in whether a last line without its line end counts. No state is kept between calls, so a caller
 * that feeds chunks gets no memory of a line cut in two.
 */
#include "wifi/diagd/tools/wb_perf_parsers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessel::brisance {
namespace {

// Interval is the default: a line that ends in neither "sender" nor "receiver" is progress.
enum class Role { Interval, Sender, Receiver };

// One report line of the tool.
struct ReportLine {
    bool sum = false; // "[SUM]" rather than one stream
    Role role = Role::Interval;
    double intervalStart = 0, intervalEnd = 0;
    int64_t bytes = 0;
    double bitrate = 0; // Mbit/s
    // The optional fields stay empty when the line has no such column, which is different from a
    // printed 0. Jitter also serves later as the sign that a line carries the full UDP figures.
    std::optional<int64_t> retransmits, congestionWindow;
    std::optional<double> jitter, lossPercent;
    std::optional<int64_t> lostDatagrams, totalDatagrams;
};

// The views point into the text passed in, so they last only as long as it does. Carriage returns
// count as blanks, so a line ending in "\r\n" leaves no "\r" stuck to its last word.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        // Runs of blanks and trailing blanks give no empty words, which keeps the fixed word
        // positions in readReportLine valid.
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The whole word must be a number: "3.28" reads, "3.28x", "1e5" and an empty word do not. The
// finite check is needed because from_chars also accepts "inf" and "nan". Negative values pass, so
// callers that can't take them check the sign.
std::optional<double> readDouble(std::string_view s) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Negative values pass here too, because a lost count may be below zero. A value too large for 64
// bits gives none.
std::optional<int64_t> readInteger(std::string_view s) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A byte count "<value> <unit>", units of 1024.
std::optional<int64_t> readBytes(std::string_view value, std::string_view unit) {
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"Bytes", 1.0},
        {"KBytes", 1024.0},
        {"MBytes", 1024.0 * 1024},
        {"GBytes", 1024.0 * 1024 * 1024},
        {"TBytes", 1024.0 * 1024 * 1024 * 1024},
    };
    auto v = readDouble(value);
    if (!v || *v < 0) return std::nullopt;
    for (const auto& [name, scale] : kUnits) {
        if (unit != name) continue;
        // For example "3.28 GBytes" is 3.28 * 1073741824 = 3521873182.72, rounded to 3521873183.
        // The limit that follows lies below the largest int64_t, so the cast stays defined.
        const double bytes = std::round(*v * scale);
        // Past what a count holds is not a figure the tool prints.
        if (bytes >= 9.0e18) return std::nullopt;
        return static_cast<int64_t>(bytes);
    }
    return std::nullopt;
}

// A rate "<value> <unit>", in Mbit/s.
std::optional<double> readMbits(std::string_view value, std::string_view unit) {
    static constexpr std::pair<std::string_view, double> kUnits[] = {
        {"bits/sec", 1e-6}, {"Kbits/sec", 1e-3}, {"Mbits/sec", 1.0}, {"Gbits/sec", 1e3}, {"Tbits/sec", 1e6},
    };
    auto v = readDouble(value);
    if (!v || *v < 0) return std::nullopt;
    for (const auto& [name, scale] : kUnits)
        if (unit == name) return *v * scale;
    return std::nullopt;
}

// "[  5]" or "[SUM]" at the start of the line; the rest after it.
std::optional<std::string_view> afterStreamTag(std::string_view line, bool& sum) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '[') return std::nullopt;
    const size_t close = line.find(']', i);
    if (close == std::string_view::npos) return std::nullopt;
    // The tag is trimmed by hand because readInteger rejects leading blanks: "[  5]" has to become
    // "5".
    std::string_view tag = line.substr(i + 1, close - i - 1);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (tag == "SUM") {
        sum = true;
    } else {
        auto id = readInteger(tag);
        if (!id || *id < 0) return std::nullopt; // "[ ID]" headers and the like
        sum = false;
    }
    return line.substr(close + 1);
}

// The fields after the rate: TCP "<retr> [<cwnd> <unit>]", UDP
// "<jitter> ms <lost>/<total> (<loss>%)" or a lone "<datagrams>".
bool readTail(const std::vector<std::string_view>& w, size_t i, bool udp, ReportLine& r) {
    const size_t n = w.size();
    // No tail at all is valid, as in a summary line that ends with its rate.
    if (i == n) return true;
    if (!udp) {
        r.retransmits = readInteger(w[i]);
        if (!r.retransmits || *r.retransmits < 0) return false;
        if (++i == n) return true;
        // Exactly two words must remain for the window. With "0 1023 KBytes" from word 6, n is 9
        // and i is now 7, so the check holds and the window becomes 1047552 bytes.
        if (i + 2 != n) return false;
        r.congestionWindow = readBytes(w[i], w[i + 1]);
        return r.congestionWindow.has_value();
    }
    // This must come before the four-word form: a single word left is a datagram count, with no
    // jitter or loss.
    if (i + 1 == n) {
        r.totalDatagrams = readInteger(w[i]);
        return r.totalDatagrams && *r.totalDatagrams >= 0;
    }
    if (i + 4 != n || w[i + 1] != "ms") return false;
    r.jitter = readDouble(w[i]);
    if (!r.jitter || *r.jitter < 0) return false;
    const std::string_view counts = w[i + 2];
    const size_t slash = counts.find('/');
    if (slash == std::string_view::npos) return false;
    // Datagrams that arrive out of order can make the tool's lost count negative.
    r.lostDatagrams = readInteger(counts.substr(0, slash));
    r.totalDatagrams = readInteger(counts.substr(slash + 1));
    if (!r.lostDatagrams || !r.totalDatagrams || *r.totalDatagrams < 0) return false;
    std::string_view loss = w[i + 3];
    // The length check comes first so that neither subtraction can wrap. "(0%)" has four
    // characters, so one is taken from position 1, giving "0"; "(%)" gives an empty text, which
    // readDouble refuses.
    if (loss.size() < 3 || loss.front() != '(' || loss.substr(loss.size() - 2) != "%)") return false;
    r.lossPercent = readDouble(loss.substr(1, loss.size() - 3));
    return r.lossPercent.has_value();
}

std::optional<ReportLine> readReportLine(std::string_view line, bool udp) {
    ReportLine r;
    auto rest = afterStreamTag(line, r.sum);
    if (!rest) return std::nullopt;
    auto w = words(*rest);
    // interval, "sec", transfer and unit, rate and unit
    if (w.size() < 6 || w[1] != "sec") return std::nullopt;
    // The first dash splits the interval, so "1.00-2.00" gives 1 and 2. A leading minus would
    // leave an empty start, and the line is dropped.
    const size_t dash = w[0].find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto from = readDouble(w[0].substr(0, dash));
    auto to = readDouble(w[0].substr(dash + 1));
    auto bytes = readBytes(w[2], w[3]);
    auto rate = readMbits(w[4], w[5]);
    if (!from || !to || !bytes || !rate) return std::nullopt;
    r.intervalStart = *from;
    r.intervalEnd = *to;
    r.bytes = *bytes;
    r.bitrate = *rate;
    // By now word 5 is known to be a rate unit, so a role word can only be a seventh or later one
    // and removing it leaves the six fixed words in place. It has to go before readTail, which
    // counts the words that remain.
    if (w.back() == "sender") {
        r.role = Role::Sender;
        w.pop_back();
    } else if (w.back() == "receiver") {
        r.role = Role::Receiver;
        w.pop_back();
    }
    if (!readTail(w, 6, udp, r)) return std::nullopt;
    return r;
}

bool isUDP(const WBPerfConfiguration* configuration) { return configuration && configuration->usingUDP(); }

// Several streams report their total only on "[SUM]" lines.
bool onlySums(const WBPerfConfiguration* configuration) {
    // No configuration, or no stream count in it, is treated as a single stream.
    return configuration && configuration->numberOfClientStreams().value_or(0) > 1;
}

// The report lines of the text; with `completeOnly`, a last line without
// its line end is left out (a chunk may end inside a line).
std::vector<ReportLine> reportLines(std::string_view text, bool udp, bool completeOnly) {
    std::vector<ReportLine> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // Everything after the last line end is given up here, as its figures could be cut
            // short: "28171" might have arrived only as "281".
            if (completeOnly) break;
            end = text.size();
        }
        if (auto r = readReportLine(text.substr(start, end - start), udp)) out.push_back(*r);
        start = end + 1;
    }
    return out;
}

// The last line of `role`, from the "[SUM]" lines when there are any.
const ReportLine* lastOf(const std::vector<ReportLine>& lines, Role role, bool sumsOnly) {
    const ReportLine* lastSum = nullptr;
    const ReportLine* lastStream = nullptr;
    for (const auto& l : lines) {
        if (l.role != role) continue;
        (l.sum ? lastSum : lastStream) = &l;
    }
    if (lastSum || sumsOnly) return lastSum;
    return lastStream;
}

} // namespace

WBPerfUpdateRef WBPerfUpdateParseUpdateOutputConfiguration(std::string_view output, const WBPerfConfiguration* configuration) {
    const auto lines = reportLines(output, isUDP(configuration), true);
    const ReportLine* l = lastOf(lines, Role::Interval, onlySums(configuration));
    if (!l) return nullptr;
    auto update = WBPerfUpdate::make();
    update->setIntervalStart(l->intervalStart);
    update->setIntervalEnd(l->intervalEnd);
    update->setBytesTransferred(l->bytes);
    update->setBitrate(l->bitrate);
    // The optional figures are passed on as they are, so a TCP update carries empty jitter and
    // loss rather than zeros.
    update->setRetransmits(l->retransmits);
    update->setCongestionWindow(l->congestionWindow);
    update->setJitter(l->jitter);
    update->setLostDatagrams(l->lostDatagrams);
    update->setTotalDatagrams(l->totalDatagrams);
    update->setLossPercent(l->lossPercent);
    return update;
}

WBPerfResultRef WBPerfResultParseCompletedOutputConfiguration(std::string_view output, const WBPerfConfiguration* configuration) {
    const auto lines = reportLines(output, isUDP(configuration), false);
    const bool sums = onlySums(configuration);
    const ReportLine* sender = lastOf(lines, Role::Sender, sums);
    const ReportLine* receiver = lastOf(lines, Role::Receiver, sums);
    // Past this check at least one of the two is set, which is what lets `measured` below be used
    // without a test.
    if (!sender && !receiver) return nullptr;
    auto result = WBPerfResult::make();
    if (sender) {
        result->setSentBytes(sender->bytes);
        result->setSentBitrate(sender->bitrate);
        result->setRetransmits(sender->retransmits);
    }
    if (receiver) {
        result->setReceivedBytes(receiver->bytes);
        result->setReceivedBitrate(receiver->bitrate);
    }
    // What arrived is the measure; the sender's own figures stand in when
    // the output has no receiver summary (a server that only sent).
    const ReportLine* measured = receiver ? receiver : sender;
    // The length of the summary's own interval: "0.00-3.00" gives 3.
    result->setDuration(measured->intervalEnd - measured->intervalStart);
    result->setBitrate(measured->bitrate);
    // The four datagram figures are taken together from one line, never mixed. The receiver is
    // preferred if it has jitter, otherwise the sender is tried, and in a TCP run neither has it,
    // so nothing is set.
    const ReportLine* udp = receiver && receiver->jitter ? receiver : sender;
    if (udp && udp->jitter) {
        result->setJitter(udp->jitter);
        result->setLostDatagrams(udp->lostDatagrams);
        result->setTotalDatagrams(udp->totalDatagrams);
        result->setLossPercent(udp->lossPercent);
    }
    return result;
}

} // namespace tessel::brisance
