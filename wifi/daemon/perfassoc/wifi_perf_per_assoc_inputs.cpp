// The tracker's inputs during an association: active use and the instant
// scorecard, the 300-second poll, link-quality updates, the scan results of
// a join, and location readings.
#include <mutex>

#include "platform/notify/notify.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/perfassoc/wifi_perf_per_assoc.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;
namespace malaisefeed = tessel::malaisefeed;
using prim::Ref;

namespace {

// Checks the sizes before subtracting: with a text of 3 characters and a tail of 5 the unsigned
// difference would wrap to a huge offset, and compare would throw. An empty tail matches any text.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A null entry and an entry with no identifier both give an empty string, which cannot end with a
// non-empty BSSID, so callers need no separate check for a missing identifier.
std::string identifierOf(const prim::Dictionary* entry) {
    auto id = entry ? entry->getString("identifier") : std::nullopt;
    return id.value_or("");
}

prim::Ref<prim::Dictionary> instantOptions() {
    return prim::dict({{malaisefeed::kMalaiseAnalyticsServiceNetworkAttachmentInstant,
                        malaisefeed::kMalaiseAnalyticsServiceNetworkAttachmentCurrent}});
}

void logFeedError(const char* fn, const prim::Error* error) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s - [NetworkPerformanceFeed fullScorecardFor: options: reply:] failed. Error: %s\n",
                     fn, error ? error->message() : std::string("<nil>"));
}

} // namespace

// ---- Active use -------------------------------------------------------------------------------

void WiFiPerfPerAssoc::_fbsDisplayLayoutHandler(const tessel::foredeck::DisplayLayout* layout) {
    if (!initialized.load() || !layout) return;
    for (const auto& element : layout->elements) {
        if (!element.identifier.empty()) {
            _beginActiveUsage();
            return;
        }
    }
}

void WiFiPerfPerAssoc::_handleLockStateChange() {
    // The block holds its own reference, so the tracker stays alive until the queue has run it.
    // The other queued blocks here do the same.
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    wifiPPASerialQ->async([self] {
        uint64_t state = 0;
        if (tessel::notify::getState(self->lockStateToken, &state) != tessel::notify::kOK) {
            WiFiLoggingPrint(kWiFiLogNotice, "notify_get_state() failed trying to determine lock state\n");
            return;
        }
        // A state of 1 ends the session and other values are ignored. _endActiveUsage queues a
        // further block, so the session ends after this one has returned, not inside it.
        if (state == 1 && self->deviceUnderActiveUse.load()) self->_endActiveUsage();
    });
}

void WiFiPerfPerAssoc::_handleDisplayStateChange() {
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    wifiPPASerialQ->async([self] {
        uint64_t state = 0;
        if (tessel::notify::getState(self->displayStateToken, &state) != tessel::notify::kOK) {
            WiFiLoggingPrint(kWiFiLogNotice, "notify_get_state() failed trying to determine display state\n");
            return;
        }
        // Here 0 is the value that ends use. If the lock and display changes arrive together, both
        // may queue an end; the second finds deviceUnderActiveUse already false and does nothing.
        if (state == 0 && self->deviceUnderActiveUse.load()) self->_endActiveUsage();
    });
}

// Must be called on the serial queue, since the wait is what keeps other state changes out while
// reply runs on the feed's thread. The timeoutMessage is a format string and needs exactly one %s,
// which receives the function name.
void WiFiPerfPerAssoc::requestInstantScorecard(const char* timeoutMessage,
                                               std::function<void(Ref<prim::Dictionary>, bool)> reply) {
    // Runs on the serial queue, which waits here for at most the feed wait.
    // While it waits the reply changes the state itself (the queue is held,
    // so the change is serialised with it); a reply that comes later is
    // queued on the serial queue instead.
    struct Wait {
        std::mutex lock;
        bool waiting = true;
    };
    // Shared rather than on the stack, because a reply that comes after the timeout still locks it
    // when this call has already returned.
    auto wait = std::make_shared<Wait>();
    auto done = dispatch::Semaphore::create(0);
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    auto change = std::make_shared<std::function<void(Ref<prim::Dictionary>, bool)>>(std::move(reply));
    perfFeed->fullScorecardForOptionsReply(
        1, instantOptions().get(), [self, wait, done, change](const prim::Dictionary* card, const prim::Error* error) {
            if (error) logFeedError("-[WiFiPerfPerAssoc requestInstantScorecard]_block_invoke", error);
            auto held = Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(card));
            // The lock covers both the test and the change. Either the reply sees waiting as true
            // and finishes its change before the caller can go on, or it sees false and goes
            // through the queue. Testing without the lock would let the change run beside later
            // work on the queue.
            std::unique_lock<std::mutex> g(wait->lock);
            if (wait->waiting) {
                (*change)(held, error != nullptr);
                g.unlock();
                done->signal();
                return;
            }
            g.unlock();
            // The card is captured through held, since the feed's pointer is not ours to use once
            // this callback has returned.
            self->wifiPPASerialQ->async([change, held, failed = error != nullptr] { (*change)(held, failed); });
        });
    const bool answered = done->wait(dispatch::timeFromNow(timing().feedWait));
    // Taken even after a timeout. If the reply got the lock just before the wait ran out, the
    // queue stops here until that change is complete, so the two still do not overlap.
    std::lock_guard<std::mutex> g(wait->lock);
    wait->waiting = false;
    if (!answered) WiFiLoggingPrint(kWiFiLogNotice, timeoutMessage, "-[WiFiPerfPerAssoc requestInstantScorecard]");
}

void WiFiPerfPerAssoc::_beginActiveUsage() {
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    wifiPPASerialQ->async([self] {
        WiFiPerfPerAssoc* t = self.get();
        // Set before the association test, so use that starts while not associated is still
        // remembered, though no baseline is taken for it.
        t->deviceUnderActiveUse = true;
        if (t->activeUseBeingTracked.load() || !t->deviceIsAssociated.load()) return;
        // Set before the scorecard is requested and left set if the request fails. A later begin
        // in the same session therefore does not replace the baseline.
        t->activeUseBeingTracked = true;
        t->requestInstantScorecard(
            "%s gave up waiting for an instant scorecard (beginActiveUsage). Bailing to avoid a hang\n",
            [self](Ref<prim::Dictionary> card, bool failed) {
                if (failed) return;
                WiFiPerfPerAssoc* t = self.get();
                const prim::Dictionary* e = WiFiPerfInstantEntry(card.get());
                if (!e) return;
                // The identifier only has to end with the BSSID, so a prefix in front of it is
                // accepted. When no BSSID is known the entry is taken as it is, unlike in
                // _accumulateActiveUsageWithScorecard, which then drops the card.
                if (t->connectedBSSID && !endsWith(identifierOf(e), *t->connectedBSSID)) return;
                t->bytesInAtBeginActiveUsageSession = WiFiPerfUIntValue(e, "bytesIn");
                t->bytesOutAtBeginActiveUsageSession = WiFiPerfUIntValue(e, "bytesOut");
                t->rttAverageAtBeginActiveSession = WiFiPerfDoubleValue(e, "rttAvg");
                t->rttMinAtBeginActiveSession = WiFiPerfDoubleValue(e, "rttMin");
                t->rttVarianceAtBeginActiveSession = WiFiPerfDoubleValue(e, "rttVar");
            });
    });
}

void WiFiPerfPerAssoc::_endActiveUsage() {
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    wifiPPASerialQ->async([self] {
        WiFiPerfPerAssoc* t = self.get();
        // Tested again on the queue, because another end may have run between the caller's own
        // test and this block.
        if (!t->deviceUnderActiveUse.load()) return;
        t->deviceUnderActiveUse = false;
        t->activeUseBeingTracked = false;
        t->requestInstantScorecard(
            "%s gave up waiting for an instant scorecard (endActiveUsage). Bailing to avoid a hang\n",
            [self](Ref<prim::Dictionary> card, bool failed) {
                if (!failed) self->_accumulateActiveUsageWithScorecard(card.get());
            });
        // Cleared after the request, not before: a reply that arrives within the wait still reads
        // these baselines. With them at zero, the average would ignore the begin value and the
        // minimum and variance would not be updated at all.
        t->rttAverageAtBeginActiveSession = 0;
        t->rttMinAtBeginActiveSession = 0;
        t->rttVarianceAtBeginActiveSession = 0;
        t->bytesInAtBeginActiveUsageSession = 0;
        t->bytesOutAtBeginActiveUsageSession = 0;
        t->lastBytesInSample = 0;
        t->lastBytesOutSample = 0;
    });
}

// Leaves every total untouched unless the card belongs to the connected BSSID. Runs on the serial
// queue or, from requestInstantScorecard, while that queue is held, so the plain fields need no
// lock.
void WiFiPerfPerAssoc::_accumulateActiveUsageWithScorecard(const prim::Dictionary* scorecard) {
    if (!scorecard || !connectedBSSID) return;
    const prim::Dictionary* e = WiFiPerfInstantEntry(scorecard);
    if (!e || !endsWith(identifierOf(e), *connectedBSSID)) return;
    const uint64_t in = WiFiPerfUIntValue(e, "bytesIn");
    const uint64_t out = WiFiPerfUIntValue(e, "bytesOut");
    // The scorecard's counters are turned into increments against the previous sample: 1000
    // followed by 1500 adds 500, not 1500.
    bytesInTotalActiveUsageSession += in - lastBytesInSample;
    bytesOutTotalActiveUsageSession += out - lastBytesOutSample;
    lastBytesInSample = in;
    lastBytesOutSample = out;

    double v = WiFiPerfDoubleValue(e, "rttAvg");
    // Zero means no reading or no earlier value, so it is kept out of the averaging. With a begin
    // average of 40, a session average of 30 and a reading of 60, the first step gives 50 and the
    // second stores 40.
    if (v != 0) {
        if (rttAverageAtBeginActiveSession != 0) v = (v + rttAverageAtBeginActiveSession) / 2;
        if (rttAverageActiveSession != 0) v = (v + rttAverageActiveSession) / 2;
        rttAverageActiveSession = v;
    }
    v = WiFiPerfDoubleValue(e, "rttMin");
    // The minimum moves only when the reading is below both the begin value and the session's
    // minimum so far. The variance below mirrors this and keeps the largest value.
    if (v != 0 && rttMinAtBeginActiveSession != 0 && v < rttMinAtBeginActiveSession && v < rttMinActiveSession)
        rttMinActiveSession = v;
    v = WiFiPerfDoubleValue(e, "rttVar");
    if (v != 0 && rttVarianceAtBeginActiveSession != 0 && v > rttVarianceAtBeginActiveSession &&
        v > rttVarianceActiveSession)
        rttVarianceActiveSession = v;
}

// ---- Polling ----------------------------------------------------------------------------------

void WiFiPerfPerAssoc::_beginPollingForInstantaenousScorecards() {
    // Recorded anew on each round, so a reply can be checked against the BSSID that was connected
    // when the latest round was armed.
    bssidAtPollingStart = connectedBSSID;
    // Cancels a poll that is still pending, so calling this twice leaves one chain of polls
    // running instead of two.
    if (scheduledPoll) *scheduledPoll = true;
    auto token = std::make_shared<std::atomic<bool>>(false);
    scheduledPoll = token;
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    wifiPPASerialQ->asyncAfter(timing().pollInterval, [self, token] {
        // A delayed block is not withdrawn from the queue; it still fires and gives up here if its
        // token was set. Each round has its own token, so cancelling an old round does not touch
        // the new one.
        if (token->load()) return;
        self->_pollInstantaenousAndUpdateValues();
        // Arms the next round without waiting for the reply, so a slow or failed scorecard does
        // not end the polling. The first reading comes one full interval after the start.
        self->_beginPollingForInstantaenousScorecards();
    });
}

void WiFiPerfPerAssoc::_stopPollingForInstantaneousScorecards() {
    // Stops the timer chain only. A scorecard already requested is still applied if the BSSID has
    // not changed.
    if (scheduledPoll && !scheduledPoll->load()) {
        *scheduledPoll = true;
        scheduledPoll.reset();
    }
}

void WiFiPerfPerAssoc::_pollInstantaenousAndUpdateValues() {
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    perfFeed->fullScorecardForOptionsReply(1, instantOptions().get(), [self](const prim::Dictionary* card,
                                                                            const prim::Error* error) {
        if (error) logFeedError("-[WiFiPerfPerAssoc _pollInstantaenousAndUpdateValues]_block_invoke", error);
        auto held = Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(card));
        // Moves from the feed's callback to the serial queue, where the tracker's fields are
        // changed.
        self->wifiPPASerialQ->async([self, held] {
            WiFiPerfPerAssoc* t = self.get();
            // Drops the reply if the device has moved to another BSSID or has none, so one access
            // point's figures are not credited to another.
            if (!t->bssidAtPollingStart || t->bssidAtPollingStart != t->connectedBSSID) return;
            const prim::Dictionary* e = WiFiPerfInstantEntry(held.get());
            t->rttVarianceAsPolledViaInstantaneousScorecard = WiFiPerfDoubleValue(e, "rttVar");
            t->rttAverageAsPolledViaInstantaneousScorecard = WiFiPerfDoubleValue(e, "rttAvg");
            t->_accumulateActiveUsageWithScorecard(held.get());
        });
    });
}

// ---- Link quality, scans and location -------------------------------------------------------------

void WiFiPerfPerAssoc::ingestLQMUpdate(const prim::Dictionary* report) {
    if (!initialized.load() || !report) return;
    ++ingestedLQMUpdates;
    // Copied deeply before queuing, so the block reads the report as it was at the call even if
    // the caller changes it afterwards.
    auto copy = prim::deepCopy(Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(report)));
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    wifiPPASerialQ->async([self, copy] {
        WiFiPerfPerAssoc* t = self.get();
        const int64_t cca = WiFiPerfIntValue(copy.get(), "CCA");
        const int64_t rssi = WiFiPerfIntValue(copy.get(), "RSSI");
        const int64_t snr = WiFiPerfIntValue(copy.get(), "SNR");
        auto roamState = copy->getDict("ROAM_STATE");
        if (auto cache = roamState ? roamState->getArray("ROAM_CACHE") : nullptr) {
            // Cache entries carry no network name of their own here, so they are filed under the
            // connected SSID; without one they are logged and left out.
            if (t->connectedSSID) {
                for (const auto& item : *cache) {
                    auto* entry = dynamic_cast<const prim::Dictionary*>(item.get());
                    // An entry lacking one of the three keys is skipped on its own and the rest
                    // are still added. Nothing here removes duplicates, so a BSSID reported in two
                    // updates is appended twice.
                    if (!entry || !entry->contains("BSSID") || !entry->contains("RSSI") || !entry->contains("CHANNEL"))
                        continue;
                    t->scanResults->append(prim::dict({{"BSSID", entry->get("BSSID")},
                                                       {"RSSI", entry->get("RSSI")},
                                                       {"CHANNEL", entry->get("CHANNEL")},
                                                       {"SSID_STR", *t->connectedSSID}}));
                }
            } else {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: roam cache update with no connectedSSID\n",
                                 "-[WiFiPerfPerAssoc ingestLQMUpdate:]_block_invoke");
            }
        }
        // Halving truncates toward zero, as integer division does.
        if (copy->contains("CCA")) t->ccaAverage = t->ccaAverage == 0 ? cca : (t->ccaAverage + cca) / 2;
        // A zero RSSI is treated as no reading. Each new value weighs as much as all earlier ones
        // together: -60 followed by -71 gives -131 / 2, stored as -65.
        if (rssi != 0) t->rssiAverage = t->rssiAverage == 0 ? rssi : (t->rssiAverage + rssi) / 2;
        if (snr != 0) t->snrAverage = t->snrAverage == 0 ? snr : (t->snrAverage + snr) / 2;
    });
}

void WiFiPerfPerAssoc::ingestScanResultsCurrentSSIDAndReply(prim::Array* results, prim::String* ssid,
                                                            std::function<void()> reply) {
    // Returns without running reply, so a caller must not depend on the reply before the tracker
    // is initialized.
    if (!initialized.load()) return;
    ++ingestedScans;
    // Retained, not copied, unlike the link-quality report: the queue reads the caller's own
    // array, which must stay unchanged until reply runs.
    auto list = Ref<prim::Array>::retain(results);
    auto name = Ref<prim::String>::retain(ssid);
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    wifiPPASerialQ->async([self, list, name, reply = std::move(reply)] {
        static const char* const fn = "-[WiFiPerfPerAssoc ingestScanResults:currentSSID:andReply:]_block_invoke";
        WiFiPerfPerAssoc* t = self.get();
        if (name && list) {
            // A mismatch is logged and nothing more; the results are still taken, each under its
            // own SSID.
            if (name->value() != t->connectedSSID.value_or(""))
                WiFiLoggingPrint(kWiFiLogNotice, "%s: provided current SSID %s is different then expected SSID %s\n",
                                 fn, name->value(), t->connectedSSID.value_or("<nil>"));
            for (const auto& item : *list) {
                // Scan results are dictionaries or network records.
                Ref<prim::Dictionary> entry = prim::cast<prim::Dictionary>(item);
                if (!entry) {
                    if (auto* network = dynamic_cast<WiFiNetwork*>(item.get())) entry = network->properties;
                }
                if (!entry) continue;
                auto entrySSID = entry->getString("SSID_STR");
                // Entries with an empty name are dropped along with those missing a key, so each
                // stored result has a usable SSID.
                if (!entrySSID || entrySSID->empty() || !entry->contains("BSSID") || !entry->contains("RSSI") ||
                    !entry->contains("CHANNEL"))
                    continue;
                auto bssid = entry->get("BSSID");
                auto* bssidText = dynamic_cast<const prim::String*>(bssid.get());
                // An exact comparison, unlike the suffix match used for scorecards. A BSSID that
                // is not a string cannot match and is kept.
                if (bssidText && t->connectedBSSID && bssidText->value() == *t->connectedBSSID) {
                    WiFiLoggingPrint(kWiFiLogNotice, "%s: skipping %s from inclusion as it's the connected BSSID\n", fn,
                                     bssidText->value());
                    continue;
                }
                t->scanResults->append(prim::dict({{"BSSID", bssid},
                                                   {"RSSI", entry->get("RSSI")},
                                                   {"CHANNEL", entry->get("CHANNEL")},
                                                   {"SSID_STR", *entrySSID}}));
            }
        }
        // Runs on the serial queue after the results are appended, and also when the list or the
        // SSID was null, so the caller hears back in either case.
        if (reply) reply();
    });
}

// Returns true when the reading was accepted and queued, which may be before it is stored. False
// covers not being associated, already having a reading, and unusable values.
bool WiFiPerfPerAssoc::ingestLocationUpdateWithLatAndLonAndAccuracy(double latitude, double longitude,
                                                                   double accuracy) {
    static const char* const fn = "-[WiFiPerfPerAssoc ingestLocationUpdateWithLat:andLon:andAccuracy:]";
    if (!deviceIsAssociated.load()) return false;
    // Zero marks an unset coordinate, so once both are non-zero later readings are refused, even
    // more accurate ones.
    if (bestLatitudeReading.load() != 0 && bestLongitudeReading.load() != 0) return false;
    // Since zero means unset, a reading exactly on the equator or the prime meridian is refused as
    // well.
    if (latitude == 0 || longitude == 0 || accuracy == 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid location (lat: %f, lng: %f) or accuracy (%f)\n", fn, latitude,
                         longitude, accuracy);
        return false;
    }
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too. An accuracy of 100 passes and 100.1 does not.
    if (!(accuracy < 100.1)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid location accuracy %f\n", fn, accuracy);
        return false;
    }
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    wifiPPASerialQ->async([self, latitude, longitude, accuracy] {
        self->accuracyOfBestReading = accuracy;
        self->bestLatitudeReading = latitude;
        self->bestLongitudeReading = longitude;
    });
    return true;
}

void WiFiPerfPerAssoc::_locationUpdateNotificationHandler(const WiFiLocation* location) {
    if (!location) return;
    // lastLocation is replaced only when the reading is accepted, so it stays in step with the
    // stored coordinates.
    if (!ingestLocationUpdateWithLatAndLonAndAccuracy(location->latitude(), location->longitude(),
                                                      location->horizontalAccuracy()))
        return;
    // The create call hands over an owned reference, so it is adopted; retaining it again would
    // leak the copy.
    auto copy = Ref<WiFiLocation>::adopt(WiFiLocationCreateCopy(location));
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    // Queued after the block that stores the coordinates, and the serial queue runs them in that
    // order.
    wifiPPASerialQ->async([self, copy] { self->lastLocation = copy; });
}
