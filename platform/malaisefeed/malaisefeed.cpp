/*
 * Answers scorecard queries from one plist file under the root, which publishers in any process
 * can update. Publishing goes through a single locked cycle that reads the whole dictionary,
 * applies a change and replaces the file. A query needs a workspace first, then a feed built on
 * it; the feed queues a closure that reads the file when it runs and replies with either a card or
 * an error. Availability is checked when the workspace is created, so an existing feed keeps
 * answering after the service is switched off.
 */
#include "platform/malaisefeed/malaisefeed.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"

namespace tessel::malaisefeed {

namespace {

std::atomic<bool> gAvailable{true};
std::atomic<int64_t> gReplyDelayMs{0};
std::atomic<uint64_t> gQueries{0};

// Writers (other processes) replace the file whole by renaming, so a reader
// sees the old or the new content, never half of one.
prim::Ref<prim::Dictionary> readScorecards() {
    auto read = prim::readPlistFile(scorecardsPath());
    // A missing or unreadable file, or one that holds no dictionary, counts as empty, so callers
    // never have to handle null.
    if (!read.ok()) return prim::Dictionary::make();
    auto dict = prim::cast<prim::Dictionary>(*read);
    return dict ? dict : prim::Dictionary::make();
}

bool writeScorecards(const prim::Dictionary& all) {
    const auto path = scorecardsPath();
    if (!paths::ensureDirectory(path.parent_path())) return false;
    // The temporary file sits beside the target because rename replaces a file atomically only
    // within one filesystem. Its name is fixed, so writers rely on the lock taken in update.
    const auto temp = path.string() + ".new";
    if (!prim::writePlistFile(temp, all, prim::PlistFormat::XML).ok()) return false;
    return ::rename(temp.c_str(), path.c_str()) == 0;
}

// Updates under a lock file, so two publishers do not lose each other's change.
template <class F>
bool update(F change) {
    const auto path = scorecardsPath();
    if (!paths::ensureDirectory(path.parent_path())) return false;
    // The lock is on its own file because the data file is replaced on each write, and a lock on
    // it would stay with the old one.
    const auto lockPath = path.string() + ".lock";
    const int fd = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::flock(fd, LOCK_EX);
    // Reading happens after the lock is requested, so the change applies to what the previous
    // publisher wrote.
    auto all = readScorecards();
    change(*all);
    const bool ok = writeScorecards(*all);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

prim::Ref<prim::Error> feedError(int64_t code, const char* what) {
    return prim::Error::make(kMalaiseFeedErrorDomain, code, what);
}

} // namespace

std::shared_ptr<AnalyticsWorkspace> AnalyticsWorkspace::initWorkspaceWithService(const std::string& endpoint) {
    if (!gAvailable.load() || endpoint != kMalaiseAnalyticsServiceEndpoint) return nullptr;
    return std::shared_ptr<AnalyticsWorkspace>(new AnalyticsWorkspace(endpoint));
}

std::shared_ptr<NetworkPerformanceFeed> NetworkPerformanceFeed::initWithWorkspace(
    std::shared_ptr<AnalyticsWorkspace> workspace) {
    if (!workspace) return nullptr;
    std::shared_ptr<NetworkPerformanceFeed> feed(new NetworkPerformanceFeed);
    feed->workspace_ = std::move(workspace);
    // Replies use the global queue until setQueue gives another. That call ignores null, so a feed
    // made here keeps a queue.
    feed->queue_ = dispatch::Queue::global();
    return feed;
}

void NetworkPerformanceFeed::setQueue(dispatch::QueuePtr queue) {
    if (queue) queue_ = std::move(queue);
}

void NetworkPerformanceFeed::fullScorecardForOptionsReply(int64_t kind, const prim::Dictionary* options, Reply reply) {
    if (!reply) return;
    // Counts each query that has a reply, including those answered with an error.
    ++gQueries;
    // The caller may release the options before the closure runs, so they are retained here. Ref
    // takes a non-const pointer, hence the cast.
    auto opts = prim::Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(options));
    auto answer = [kind, opts, reply = std::move(reply)] {
        // Read when the reply runs and not when the query is made, so scorecards published during
        // a delay are seen.
        auto all = readScorecards();
        prim::Ref<prim::Dictionary> card;
        prim::Ref<prim::Error> error;
        if (kind != 1 || !opts) {
            error = feedError(kMalaiseFeedErrorBadRequest, "unknown scorecard kind or options");
        } else if (auto query = opts->getString(kMalaiseAnalyticsServiceNetworkAttachmentHistorical)) {
            // The option's value is the identifier to look up, and this form wins if the instant
            // option is present too. One stored card comes back as a one-element array under
            // "historical"; instant entries are already stored as an array.
            auto historical = all->getDict("historical");
            auto found = historical ? historical->getDict(*query) : nullptr;
            if (found) card = prim::dict({{"historical", prim::array({found})}});
        } else if (opts->getString(kMalaiseAnalyticsServiceNetworkAttachmentInstant) ==
                   std::string(kMalaiseAnalyticsServiceNetworkAttachmentCurrent)) {
            if (auto instant = all->getArray("instant")) card = prim::dict({{"instant", instant}});
        } else {
            error = feedError(kMalaiseFeedErrorBadRequest, "unknown scorecard kind or options");
        }
        // A well-formed query that finds nothing gets its own error code, so the reply gets either
        // a card or an error and never two nulls.
        if (!card && !error) error = feedError(kMalaiseFeedErrorNoScorecard, "no scorecard for the query");
        // Both pointers belong to references local to this closure, so a reply that keeps one must
        // retain it.
        reply(card.get(), error.get());
    };
    // The delay is fixed when the query is made; changing it later does not affect replies already
    // queued.
    const auto delay = std::chrono::milliseconds(gReplyDelayMs.load());
    if (delay.count() > 0)
        queue_->asyncAfter(delay, std::move(answer));
    else
        queue_->async(std::move(answer));
}

std::filesystem::path scorecardsPath() { return paths::resolve("var/malaise/feed/scorecards.plist"); }

// A null scorecard removes the identifier's entry. Returns false when the file could not be locked
// for update or written.
bool setHistoricalScorecard(const std::string& identifier, const prim::Dictionary* scorecard) {
    return update([&](prim::Dictionary& all) {
        auto historical = all.getDict("historical");
        if (!historical) {
            historical = prim::Dictionary::make();
            all.set("historical", historical);
        }
        if (scorecard)
            historical->set(identifier, prim::Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(scorecard)));
        else
            historical->remove(identifier);
    });
}

bool setInstantScorecard(const prim::Array* entries) {
    return update([&](prim::Dictionary& all) {
        if (entries)
            all.set("instant", prim::Ref<prim::Array>::retain(const_cast<prim::Array*>(entries)));
        else
            all.remove("instant");
    });
}

void clearScorecards() {
    // Writes an empty dictionary and leaves the file in place, so later queries find no scorecard.
    update([](prim::Dictionary& all) { all.clear(); });
}

void setServiceAvailableForTesting(bool available) { gAvailable.store(available); }
void setReplyDelayForTesting(std::chrono::milliseconds delay) { gReplyDelayMs.store(delay.count()); }
uint64_t queryCountForTesting() { return gQueries.load(); }

} // namespace tessel::malaisefeed
