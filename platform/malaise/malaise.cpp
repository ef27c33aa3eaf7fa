/*
 * Keeps sent reports as text lines and events as a plist array, both in files under the root, so
 * several processes can share them. A report's name is validated at creation, send appends the
 * encoded line, and copySentReports decodes the lines again. An injected event is added to the
 * file under a lock, and only then is its identifier put in the notification's state and posted.
 * Fetches read the file on the caller's thread and run the completion later on one shared queue.
 * An availability flag, private to the process, gates send and both fetches but not injectEvent.
 */
#include "platform/malaise/malaise.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"

namespace tessel::malaise {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.malaise", "service");
    return l;
}

constexpr std::size_t kMaxNameLength = 256;

std::atomic<bool> gAvailable{true};

// The service's events are kept in a file under the root, so that the
// process standing for the service (a test) and its clients share them.
// Writers hold a lock file; readers see whole files (atomic renames).
std::mutex gInjectMutex;

std::filesystem::path eventsFile() { return paths::resolve("var/malaise/events.plist"); }

// The plist holds signed integers, so a code above the int64_t maximum is stored as a negative
// number, and the cast in decodeEvent turns it back into the same value.
prim::Ref<prim::Dictionary> encodeEvent(const Event& e) {
    auto d = prim::dict({{"identifier", int64_t(e.identifier)},
                         {"class", e.className},
                         {"time", e.time},
                         {"code", int64_t(e.code)},
                         {"reason", e.reason}});
    // Null details leave the key out altogether rather than storing a placeholder.
    if (e.details) d->set("details", e.details);
    return d;
}

std::optional<Event> decodeEvent(const prim::Dictionary& d) {
    auto id = d.getInt("identifier");
    // Zero is no valid stored identifier: injectEvent takes it as a request to assign one and
    // returns it on failure. Past this check the cast to unsigned keeps the value.
    if (!id || *id <= 0) return std::nullopt;
    Event e;
    e.identifier = uint64_t(*id);
    // The other fields are optional. An entry with just identifier 5 and code 4 loads with an
    // empty class and reason and time 0.
    e.className = d.getString("class").value_or("");
    e.time = d.getDouble("time").value_or(0);
    e.code = uint64_t(d.getInt("code").value_or(0));
    e.reason = d.getString("reason").value_or("");
    e.details = d.get<prim::Dictionary>("details");
    return e;
}

// Oldest first; none when the file is missing or not an array. Entries
// that are not events are skipped.
std::vector<Event> loadEvents() {
    std::vector<Event> events;
    auto read = prim::readPlistFile(eventsFile());
    if (!read.ok()) return events;
    auto list = prim::cast<prim::Array>(read.value());
    if (!list) return events;
    for (const auto& item : *list)
        if (auto d = prim::cast<prim::Dictionary>(item))
            if (auto e = decodeEvent(*d)) events.push_back(std::move(*e));
    return events;
}

// Created on first use and kept for the life of the process. Completions go through it, so they do
// not run inside the fetch call itself.
dispatch::QueuePtr serviceQueue() {
    static const dispatch::QueuePtr q = dispatch::Queue::create("com.corvex.malaise.events");
    return q;
}

std::filesystem::path reportsFile() { return paths::resolve("var/malaise/reports"); }

// Tabs separate the fields of a record and a newline ends it, so neither may occur in a name. The
// cast matters where char is signed: without it, bytes from 0x80 up, as in UTF-8 text, would
// compare as negative and be refused.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

// One line per report: the name, then "<qualifier>=<value>" fields, tab separated.
std::string encode(const std::string& name, const std::map<uint32_t, uint64_t>& qualifiers) {
    std::string line = name;
    // The map iterates in ascending qualifier order, whatever order they were set in: name "n"
    // with {1: 5, 0: 0} becomes "n", tab, "0=0", tab, "1=5".
    for (const auto& [q, v] : qualifiers) line += "\t" + std::to_string(q) + "=" + std::to_string(v);
    return line + "\n";
}

// The whole text must be a decimal number that fits T. For "7x" from_chars succeeds but stops at
// the x, so the end check refuses it; empty or out-of-range text fails through ec.
template <class T>
bool parseNumber(std::string_view text, T* out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && p == text.data() + text.size();
}

std::optional<SentReport> decode(std::string_view line) {
    SentReport r;
    std::size_t tab = line.find('\t');
    r.name = std::string(line.substr(0, tab));
    if (!validName(r.name)) return std::nullopt;
    // For "good.first\t1=2" the tab is at 10, the rest is "1=2" and the next find gives npos, so
    // that field is the last. A name without a tab skips the loop and is a complete record. A
    // trailing tab leaves an empty field, which has no '=' and rejects the line.
    while (tab != std::string_view::npos) {
        line.remove_prefix(tab + 1);
        tab = line.find('\t');
        std::string_view field = line.substr(0, tab);
        const std::size_t eq = field.find('=');
        uint32_t q = 0;
        uint64_t v = 0;
        if (eq == std::string_view::npos || !parseNumber(field.substr(0, eq), &q) ||
            !parseNumber(field.substr(eq + 1), &v))
            return std::nullopt;
        r.qualifiers[q] = v;
    }
    return r;
}

} // namespace

std::shared_ptr<Report> Report::create(std::string_view name) {
    if (!validName(name)) return nullptr;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<Report>(new Report(std::string(name)));
}

void Report::setQualifier(uint64_t value, uint32_t qualifier) { qualifiers_[qualifier] = value; }

bool Report::send() const {
    if (!gAvailable) {
        logger().notice("malaise service not available: report %{public}s dropped", name_);
        return false;
    }
    const auto file = reportsFile();
    if (!paths::ensureDirectory(file.parent_path())) {
        logger().error("cannot create %{public}s", file.parent_path().string());
        return false;
    }
    const std::string line = encode(name_, qualifiers_);
    // O_APPEND moves to the current end of the file as part of each write, so processes that
    // opened it at different times do not overwrite each other's records.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        logger().error("cannot open %{public}s", file.string());
        return false;
    }
    // One write per record, so records of several processes never interleave.
    const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
    // A short write counts as a failure just like -1. The size is cast to the signed type so that
    // -1 is not converted to a huge unsigned number.
    return n == static_cast<ssize_t>(line.size());
}

std::vector<SentReport> copySentReports() {
    std::vector<SentReport> reports;
    std::ifstream in(reportsFile());
    std::string line;
    // A missing file fails the first getline, which gives an empty result and no error.
    while (std::getline(in, line))
        if (auto r = decode(line)) reports.push_back(std::move(*r));
    return reports;
}

void clearSentReports() {
    std::error_code ec;
    // With the error_code overload, neither a missing file nor a failed removal throws.
    std::filesystem::remove(reportsFile(), ec);
}

void fetchEventSeries(uint64_t state, uint32_t maxCount, SeriesCompletion completion, int /*priority*/) {
    if (!completion) return;
    if (!gAvailable) {
        logger().notice("malaise service not available: no event series");
        serviceQueue()->async([completion] { completion(kNotAvailable, {}); });
        return;
    }
    std::vector<Event> series;
    const std::vector<Event> events = loadEvents();
    // File order decides what is newest; the identifier only filters. With events 1 to 9, state 3
    // and maxCount 7, the walk passes over 9 to 4 and takes 3, 2, 1. State 0 matches nothing,
    // since stored identifiers are positive.
    for (auto it = events.rbegin(); it != events.rend() && series.size() < maxCount; ++it)
        if (it->identifier <= state) series.push_back(*it);
    // The closure owns the series, so the reference given to the completion lasts as long as that
    // call. Events injected after the read above are not in it.
    serviceQueue()->async([completion, series = std::move(series)] { completion(kOK, series); });
}

bool fetchLatestEvents(uint32_t count, LatestCompletion completion, int /*priority*/) {
    if (!completion || count == 0) return false;
    if (!gAvailable) {
        logger().notice("malaise service not available: latest-event request refused");
        return false;
    }
    std::optional<Event> latest;
    // The newest event is the last one appended. A count above 1 changes nothing, as the
    // completion takes a single event.
    if (auto events = loadEvents(); !events.empty()) latest = std::move(events.back());
    serviceQueue()->async([completion, latest = std::move(latest)] {
        // The pointer refers to the closure's own copy, so a completion that needs the event later
        // must copy it.
        completion(kOK, latest ? &*latest : nullptr);
    });
    return true;
}

uint64_t injectEvent(Event event) {
    uint64_t id = 0;
    {
        const auto file = eventsFile();
        if (!paths::ensureDirectory(file.parent_path())) return 0;
        std::lock_guard lock(gInjectMutex);
        // The lock is on a separate file because each write replaces the events file by renaming;
        // a lock on the old file would not hold back a writer that opens the new one.
        const std::string lockPath = file.string() + ".lock";
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            if (fd >= 0) ::close(fd);
            logger().error("cannot lock %{public}s", lockPath);
            return 0;
        }
        std::vector<Event> events = loadEvents();
        uint64_t next = 1;
        // One past the highest stored identifier: 41 gives 42, and an empty file gives 1. It is
        // worked out under the lock, so two injecting processes do not pick the same number.
        for (const auto& e : events) next = std::max(next, e.identifier + 1);
        if (event.identifier == 0) event.identifier = next;
        id = event.identifier;
        events.push_back(std::move(event));
        auto list = prim::Array::make();
        for (const auto& e : events) list->append(encodeEvent(e));
        // The lock is held until the descriptor is closed, so the close has to follow the write.
        const bool written = prim::writePlistFile(file, *list, prim::PlistFormat::Binary).ok();
        ::close(fd);
        if (!written) {
            logger().error("cannot write %{public}s", file.string());
            return 0;
        }
    }
    int token = 0;
    if (notify::registerCheck(kWiFiTriggerDisconnectNotification, &token) != notify::kOK) return 0;
    // The state is set before the post, so a client woken by the notification already reads the
    // new identifier.
    const bool posted = notify::setState(token, id) == notify::kOK &&
                        notify::post(kWiFiTriggerDisconnectNotification) == notify::kOK;
    notify::cancel(token);
    return posted ? id : 0;
}

void setServiceAvailableForTesting(bool available) { gAvailable = available; }

// Leaves the sent reports alone. Numbering restarts at 1, because the next identifier is derived
// from the events file.
void resetForTesting() {
    std::lock_guard lock(gInjectMutex);
    std::error_code ec;
    std::filesystem::remove(eventsFile(), ec);
    gAvailable = true;
}

} // namespace tessel::malaise
