// Logs and the credential store: syslog, log, security and the Wi-Fi test tool.
//
// The system log is the platform log's files, one per process,
// "<root>/var/log/<process>.log", each line headed by its local time
// ("2024-05-01 12:34:56.123456+0200 ..."). syslog writes the lines since
// boot into one file; log collects them into an archive folder. security
// reads the credential store's items, attributes only: a secret never
// reaches its output.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/systools/systools.h"

namespace tessel::systools {

namespace fs = std::filesystem;

namespace {

constexpr int kUsage = 64;
constexpr int kCannotCreate = 73;

template <class T>
bool readNumber(std::string_view text, T& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

// A path the platform tool was given: absolute ones are below the root.
fs::path systemPath(const std::string& path) {
    const fs::path p(path);
    return p.is_absolute() ? paths::root() / p.relative_path() : p;
}

// One line of the system log, with the time it was written.
struct LogLine {
    double time = 0;
    std::string process;
    std::string text;
};

// Every line of the platform log files, oldest first (lines of one time keep
// their file's order). A line without a time of its own takes the one before.
std::vector<LogLine> systemLogLines() {
    std::vector<LogLine> lines;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paths::root() / "var/log", ec)) {
        if (!entry.is_regular_file(ec) || entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path(), std::ifstream::binary);
        std::string text;
        double last = 0;
        while (std::getline(in, text)) {
            if (auto t = platformLogLineTime(text)) last = *t;
            lines.push_back({last, entry.path().stem().string(), std::move(text)});
        }
    }
    std::stable_sort(lines.begin(), lines.end(), [](const LogLine& a, const LogLine& b) { return a.time < b.time; });
    return lines;
}

// Seconds since 1970 when the machine started.
double bootTime() {
    std::ifstream in("/proc/stat");
    std::string key;
    double value = 0;
    while (in >> key) {
        if (key == "btime" && (in >> value)) return value;
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// Local midnight of "yyyy-MM-dd" (a time after it, " HH:mm:ss", is taken
// too), in seconds since 1970.
std::optional<double> localDate(const std::string& text) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%d", &tm);
    if (!end) return std::nullopt;
    if (*end == ' ' || *end == 'T') end = ::strptime(end + 1, "%H:%M:%S", &tm);
    if (!end || *end != '\0') return std::nullopt;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == -1) return std::nullopt;
    return double(t);
}

// "2m", "512k", "1g", "4096": a size in bytes.
std::optional<uint64_t> sizeArgument(std::string text) {
    uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k': case 'K': unit = 1ull << 10; break;
        case 'm': case 'M': unit = 1ull << 20; break;
        case 'g': case 'G': unit = 1ull << 30; break;
        default: break;
        }
        if (unit != 1) text.pop_back();
    }
    uint64_t n = 0;
    if (text.empty() || !readNumber(text, n) || n > UINT64_MAX / unit) return std::nullopt;
    return n * unit;
}

bool writeLines(const fs::path& file, const std::vector<const LogLine*>& lines) {
    std::ofstream out(file, std::ofstream::binary | std::ofstream::trunc);
    for (const auto* line : lines) out << line->text << '\n';
    out.close();
    return bool(out);
}

// syslog -B -x <file>: the system log since boot, in one file.
int syslogTool(const Args& args) {
    bool sinceBoot = false;
    std::optional<std::string> output;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-B") {
            sinceBoot = true;
        } else if (args[i] == "-x" && i + 1 < args.size()) {
            output = args[++i];
        } else {
            std::fprintf(stderr, "usage: syslog [-B] -x <file>\n");
            return kUsage;
        }
    }
    if (!output || output->empty()) {
        std::fprintf(stderr, "usage: syslog [-B] -x <file>\n");
        return kUsage;
    }
    const double since = sinceBoot ? bootTime() : 0;
    const auto all = systemLogLines();
    std::vector<const LogLine*> kept;
    for (const auto& line : all)
        if (line.time >= since) kept.push_back(&line);
    if (!writeLines(systemPath(*output), kept)) {
        std::fprintf(stderr, "syslog: cannot write %s: %s\n", output->c_str(), std::strerror(errno));
        return kCannotCreate;
    }
    return 0;
}

// log collect [--size <n>[k|m|g]] [--start <yyyy-MM-dd>] --output <folder>:
// an archive folder of the system log, one file per process. With a size,
// the newest lines that fit in it; with a start, the lines from then on.
int logTool(const Args& args) {
    auto usage = [] {
        std::fprintf(stderr, "usage: log collect [--size <n>[k|m|g]] [--start <yyyy-MM-dd>] --output <path>\n");
        return kUsage;
    };
    if (args.empty() || args[0] != "collect") return usage();
    std::optional<uint64_t> size;
    std::optional<double> start;
    std::optional<std::string> output;
    for (size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        const std::string& value = args[i + 1];
        if (args[i] == "--size") {
            if (!(size = sizeArgument(value))) return usage();
        } else if (args[i] == "--start") {
            if (!(start = localDate(value))) return usage();
        } else if (args[i] == "--output") {
            output = value;
        } else {
            return usage();
        }
    }
    if (!output || output->empty()) return usage();
    const fs::path folder = systemPath(*output);
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        std::fprintf(stderr, "log: %s already exists\n", output->c_str());
        return kCannotCreate;
    }
    const auto all = systemLogLines();
    std::vector<const LogLine*> kept;
    if (size) {
        uint64_t total = 0;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            const uint64_t bytes = it->text.size() + 1;
            if (total + bytes > *size) break;
            total += bytes;
            kept.push_back(&*it);
        }
        std::reverse(kept.begin(), kept.end());
    } else {
        for (const auto& line : all)
            if (!start || line.time >= *start) kept.push_back(&line);
    }
    if (!fs::create_directories(folder, ec)) {
        std::fprintf(stderr, "log: cannot create %s: %s\n", output->c_str(), ec.message().c_str());
        return kCannotCreate;
    }
    std::map<std::string, std::vector<const LogLine*>> byProcess;
    for (const auto* line : kept) byProcess[line->process].push_back(line);
    for (const auto& [process, lines] : byProcess) {
        if (!writeLines(folder / (process + ".log"), lines)) {
            std::fprintf(stderr, "log: cannot write %s\n", (folder / (process + ".log")).c_str());
            return kCannotCreate;
        }
    }
    return 0;
}

std::string dateText(double seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

// security item -q <attr=value,...>: the generic-password items that match
// ("class=genp", "svce" required, "acct" and "sync" optional), their
// attributes only. security sync -i: this system has no syncing of its credential store.
int securityTool(const Args& args) {
    auto usage = [] {
        std::fprintf(stderr, "usage: security item -q <class=genp,svce=...[,acct=...][,sync=0|1]>\n");
        return kUsage;
    };
    if (args.size() == 2 && args[0] == "sync" && args[1] == "-i") {
        std::fprintf(stderr, "security: sync: syncing of the credential store is not available on this system\n");
        return 1;
    }
    if (args.size() != 3 || args[0] != "item" || args[1] != "-q") return usage();
    credstore::Query query;
    std::optional<std::string> itemClass;
    std::stringstream attributes(args[2]);
    std::string pair;
    while (std::getline(attributes, pair, ',')) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) return usage();
        const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
        if (key == "class") {
            itemClass = value;
        } else if (key == "svce") {
            query.service = value;
        } else if (key == "acct") {
            query.account = value;
        } else if (key == "sync" && (value == "0" || value == "1")) {
            query.synchronizable = value == "1";
        } else {
            return usage();
        }
    }
    if (itemClass != "genp" || query.service.empty()) return usage();
    credstore::Status status = credstore::Status::Ok;
    const auto items = credstore::copyAllItems(query, &status);
    if (status != credstore::Status::Ok || items.empty()) {
        const int number = status == credstore::Status::Ok ? credstore::kStatusItemNotFound
                                                             : credstore::statusNumber(status);
        std::fprintf(stderr, "security: no matching item (%d)\n", number);
        return 1;
    }
    for (const auto& item : items) {
        std::printf("class: genp\nsvce: %s\nacct: %s\nsync: %d\nlabl: %s\nagrp: %s\npdmn: %s\ncdat: %s\nmdat: %s\n\n",
                    item.service.c_str(), item.account.c_str(), item.synchronizable ? 1 : 0, item.label.c_str(),
                    item.accessGroup.c_str(), item.accessible.c_str(), dateText(item.creationDate).c_str(),
                    dateText(item.modificationDate).c_str());
    }
    return 0;
}

// The Wi-Fi test tool's commands ask the Wi-Fi daemon for the current
// network's score and geotags: its own client tool answers them, run with
// the arguments as they stand. Without that tool there is no one to ask.
int wifiTestTool(const Args& args) {
    const fs::path client = paths::program("skeintool");
    std::error_code ec;
    if (!fs::is_regular_file(client, ec)) {
        const std::string command = args.size() >= 2 && args[0] == "--" ? args[1] : (args.empty() ? "" : args[0]);
        std::fprintf(stderr, "wifitesttool: %s: no Wi-Fi client tool at %s\n", command.c_str(), client.c_str());
        return 1;
    }
    return runDebianTool(client.c_str(), args, nullptr);
}

} // namespace

std::optional<double> platformLogLineTime(std::string_view line) {
    // "YYYY-MM-DD HH:MM:SS.ffffff+zzzz"
    constexpr size_t kLength = 31;
    if (line.size() < kLength) return std::nullopt;
    const std::string head(line.substr(0, 19));
    std::tm tm{};
    const char* end = ::strptime(head.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (!end || *end != '\0' || line[19] != '.') return std::nullopt;
    long micros = 0;
    if (!readNumber(line.substr(20, 6), micros) || micros < 0) return std::nullopt;
    const char sign = line[26];
    int hours = 0, minutes = 0;
    if ((sign != '+' && sign != '-') || !readNumber(line.substr(27, 2), hours) ||
        !readNumber(line.substr(29, 2), minutes) || hours > 23 || minutes > 59)
        return std::nullopt;
    const std::time_t utc = ::timegm(&tm);
    const int offset = (sign == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
    return double(utc - offset) + double(micros) / 1e6;
}

std::vector<Tool> logTools() {
    return {
        {"/usr/bin/syslog", syslogTool},
        {"/usr/bin/log", logTool},
        {"/usr/local/bin/security", securityTool},
        {"/usr/local/bin/wifitesttool", wifiTestTool},
    };
}

} // namespace tessel::systools
