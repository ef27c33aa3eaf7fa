// WiFiNetworkStoreController: the networks' preference scores, the user's
// switches between networks that move them, and the user auto-join events
// (the BlacklistedNetwork rows). Changes are posted to the child context's
// queue; reads wait for it, so a read after a change sees it.
#include <cstdint>

#include "wifi/daemon/wifi_location.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_store_controller.h"
#include "wifi/daemon/wifi_network_store_model.h"

using tessel::prim::Array;
using tessel::prim::Boolean;
using tessel::prim::Data;
using tessel::prim::Date;
using tessel::prim::Dictionary;
using tessel::prim::Number;
using tessel::prim::Ref;
using tessel::prim::String;

namespace {

// The root network of the record (created when missing) with a score
// linked both ways; null after logging when either cannot be had.
GndManagedObject* scoreOfSwitchedNetwork(const char* work, const char* side, WiFiNetwork* record,
                                         GndManagedObjectContext* moc) {
    GndManagedObject* root = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(record, moc);
    if (!root) {
        // The first switch to or from a network the store does not know creates its root network
        // here, so a switch is recorded without an earlier save of that network.
        WiFiLoggingPrint(kWiFiLogNotice, "%s: create new root %s network for %@\n", work, side, WiFiNetworkGetSSID(record));
        root = RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(record, moc);
        if (!root) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: did not find any matching %sRootNetwork\n", work, side);
            // Null tells the caller to give up the whole switch, which then ends without touching
            // the counts.
            return nullptr;
        }
    }
    GndManagedObject* score = root->toOne("score");
    if (!score) {
        score = Score::generateNewScoreObjectFromMOC(moc);
        if (!score) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: null %sNetworkScore\n", work, side);
            return nullptr;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: new score object created for %@\n", work, root->stringValue("ssid"));
        // Both ends of the link are set here. The other methods reach the score from the root
        // network, so without this line they would not find it and the next switch would create
        // another.
        root->setToOne("score", score);
        score->setToOne("network", root);
    }
    return score;
}

// Captive and Hotspot 2.0 networks are met everywhere.
void markOmniPresentIfEverywhere(WiFiNetwork* record, GndManagedObject* score) {
    // Either sign is enough: a DomainName property of any value, or a captive network. The flag is
    // only ever set here, so a network that later shows neither sign keeps it.
    if (WiFiNetworkGetProperty(record, "DomainName") || WiFiNetworkIsCaptive(record))
        score->setValue("isOmniPresent", Boolean::get(true));
}

} // namespace

void WiFiNetworkStoreController::userSwitchedToNetworkLeavingNetwork(WiFiNetwork* joined, WiFiNetwork* left) {
    static const char* const kName = "userSwitchedToNetwork";
    // A switch is a pair, so with one side missing nothing is recorded for the other.
    if (!joined || !left) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid input\n", kName);
        return;
    }
    if (!gate(kName)) return;
    // The block runs after this call may have returned, so it needs its own references to the
    // controller and to both records; plain pointers could dangle by then.
    auto self = Ref<WiFiNetworkStoreController>::retain(this);
    auto joinedRecord = Ref<WiFiNetwork>::retain(joined), leftRecord = Ref<WiFiNetwork>::retain(left);
    // The work is posted, not awaited, so the scores are still unchanged when the method returns.
    // A later read waits on the same queue and runs after it.
    childMOC->perform([self, joinedRecord, leftRecord] {
        const char* work = "userSwitchedToNetwork_block_invoke";
        auto* moc = self->childMOC.get();
        // What a failure leaves created stays unsaved until another save.
        GndManagedObject* joinedScore = scoreOfSwitchedNetwork(work, "joined", joinedRecord.get(), moc);
        // A failure on the joined side ends the block before the left network is looked up or
        // created.
        if (!joinedScore) return;
        GndManagedObject* leftScore = scoreOfSwitchedNetwork(work, "left", leftRecord.get(), moc);
        if (!leftScore) return;
        // Both scores are in hand before either is changed, so a switch counts for both networks
        // or for neither. The flag is true for the network switched to and false for the one left.
        Score::updateScoreForSwitch(joinedScore, true);
        Score::updateScoreForSwitch(leftScore, false);
        // Marked ahead of the log line and the save, so one save carries the counts and the marks
        // together.
        markOmniPresentIfEverywhere(joinedRecord.get(), joinedScore);
        markOmniPresentIfEverywhere(leftRecord.get(), leftScore);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: scores updated: %@(%lld), %@(%lld)\n", work,
                         WiFiNetworkGetSSID(joinedRecord.get()), static_cast<long long>(Score::getTotalScore(joinedScore)),
                         WiFiNetworkGetSSID(leftRecord.get()), static_cast<long long>(Score::getTotalScore(leftScore)));
        // Reached only when both sides succeeded; the early returns above skip the save.
        self->saveChangesToStore();
    });
}

// Shared path of the score readers: it checks the input, finds the score on the queue and hands it
// to the callback with its root network. The result says only that the lookup ran, so callers
// preset the value they want when no score exists.
bool WiFiNetworkStoreController::readScore(const char* name, WiFiNetwork* network,
                                           const std::function<void(GndManagedObject* root, GndManagedObject* score)>& read) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid input\n", name);
        return false;
    }
    if (!gate(name)) return false;
    // Waiting here is what lets the callers' lambdas write to their local variables by reference.
    childMOC->performAndWait([&] {
        GndManagedObject* root = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(network, childMOC.get());
        GndManagedObject* score = root ? root->toOne("score") : nullptr;
        // Called at most once, and not at all when the network is unknown or has no score yet; the
        // method still returns true then.
        if (score) read(root, score);
    });
    return true;
}

int64_t WiFiNetworkStoreController::getTotalScoreForNetwork(WiFiNetwork* network) {
    // Zero is also the answer for invalid input, a closed gate and a network without a score, so
    // it does not prove that a score exists.
    int64_t total = 0;
    readScore("getTotalScoreForNetwork", network,
              [&](GndManagedObject*, GndManagedObject* score) { total = Score::getTotalScore(score); });
    return total;
}

std::optional<WiFiNetworkPreferenceScore> WiFiNetworkStoreController::copyPreferenceScoreForNetwork(WiFiNetwork* network) {
    // Stays empty when there is no score, which lets the caller tell that case from a score full
    // of zeros.
    std::optional<WiFiNetworkPreferenceScore> values;
    readScore("copyPreferenceScoreForNetwork", network, [&](GndManagedObject*, GndManagedObject* score) {
        // The values are matched to the struct's fields by position, so a change to the order of
        // the fields has to be repeated here.
        values = WiFiNetworkPreferenceScore{score->int64Value("switchedToCount"),
                                            score->int64Value("switchedAwayFromCount"),
                                            score->boolValue("isOmniPresent"),
                                            score->boolValue("isMoving"),
                                            score->boolValue("isTCPGood"),
                                            score->boolValue("isLongTermNetwork"),
                                            Score::getTotalScore(score)};
    });
    return values;
}

Dictionary* WiFiNetworkStoreController::copyPreferenceScoreDictionaryForNetwork(WiFiNetwork* network) {
    Dictionary* result = nullptr;
    readScore("copyPreferenceScoreDictionaryForNetwork", network, [&](GndManagedObject* root, GndManagedObject* score) {
        auto d = Dictionary::make();
        d->set("TotalScore", Score::getTotalScore(score));
        d->set("isMoving", score->boolValue("isMoving"));
        d->set("isOmniPresent", score->boolValue("isOmniPresent"));
        // The counts' low 32 bits, as the dictionary's readers expect.
        d->set("switchedAwayFromCount", static_cast<int32_t>(static_cast<uint32_t>(score->int64Value("switchedAwayFromCount"))));
        // Going through uint32_t keeps the low 32 bits and then reads them as signed: 4294967297
        // becomes 1, and 3000000000 becomes -1294967296.
        d->set("switchedToCount", static_cast<int32_t>(static_cast<uint32_t>(score->int64Value("switchedToCount"))));
        // The security flags belong to the root network, not the score, which is why the callback
        // receives both. Zero means not secured, and any other value means secured.
        d->set("isSecured", root->int64Value("authFlag") != 0);
        d->set("isTCPGood", score->boolValue("isTCPGood"));
        d->set("isLongTermNetwork", score->boolValue("isLongTermNetwork"));
        // The dictionary is the caller's to release; without a score the result stays null.
        result = d.detach();
    });
    return result;
}

void WiFiNetworkStoreController::updateScoreForNetwork(WiFiNetwork* network) {
    static const char* const kName = "updateScoreForNetwork";
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid input\n", kName);
        return;
    }
    // Scores move only by switches and the geotag marks.
    gate(kName);
}

bool WiFiNetworkStoreController::isMovingNetwork(WiFiNetwork* network) {
    // A network that is unknown or has no score is reported as not moving.
    bool moving = false;
    readScore("isMovingNetwork", network,
              [&](GndManagedObject*, GndManagedObject* score) { moving = score->boolValue("isMoving"); });
    return moving;
}

// ---- user auto-join events ----------------------------------------------------------

void WiFiNetworkStoreController::saveUserAutoJoinEventWithUUIDAuthFlagsLocation(const String* identifier,
                                                                                int64_t authFlags,
                                                                                const WiFiLocation* location) {
    static const char* const kName = "saveUserAutoJoinEventWithUUID";
    if (!gate(kName)) return;
    if (!identifier) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: missing uuid\n", kName);
        return;
    }
    auto self = Ref<WiFiNetworkStoreController>::retain(this);
    // The block runs later, when the caller's string may be gone, so it gets a string of its own.
    // The location is turned into an archive right away for the same reason.
    auto uuid = String::make(identifier->value());
    auto archive = Ref<Data>::adopt(WiFiLocationCopyArchive(location));
    childMOC->perform([self, uuid, authFlags, archive] {
        GndManagedObject* event = BlacklistedNetwork::generateNewBlacklistedNetworkObjectFromMOC(self->childMOC.get());
        // If no row can be created the event is dropped; the caller has already returned and is
        // not told.
        if (!event) return;
        // The identifier is stored under the ssid attribute, and copyUserAutoJoinEvents returns it
        // under that key.
        event->setValue("ssid", uuid);
        event->setValue("authFlag", Number::fromInt(authFlags));
        // Without an archive the attribute stays unset, and the reader then leaves out the
        // location key.
        if (archive) event->setValue("location", archive);
        // The time is taken when the block runs, so it can be slightly later than the call.
        event->setValue("blacklistDate", Date::now());
        self->saveChangesToStore();
    });
}

Array* WiFiNetworkStoreController::copyUserAutoJoinEvents() {
    if (!gate("copyUserAutoJoinEvents")) return nullptr;
    Array* result = nullptr;
    childMOC->performAndWait([&] {
        auto rows = BlacklistedNetwork::getAllBlacklistedNetworksFromMOC(childMOC.get());
        // When no list of rows comes back the result is null, while a list without rows gives an
        // empty array.
        if (!rows) return;
        auto events = Array::make(rows->size());
        for (GndManagedObject* row : *rows) {
            auto event = Dictionary::make();
            // Attributes that are missing leave their key out, so readers have to expect absent
            // ssid, blacklistDate and location keys; only authFlag is set for every row.
            if (String* ssid = row->stringValue("ssid")) event->set("ssid", Ref<String>::retain(ssid));
            event->set("authFlag", row->int64Value("authFlag"));
            if (Date* date = row->dateValue("blacklistDate")) event->set("blacklistDate", Ref<Date>::retain(date));
            if (Data* location = row->dataValue("location")) event->set("location", Ref<Data>::retain(location));
            events->append(event);
        }
        result = events.detach();
    });
    return result;
}

void WiFiNetworkStoreController::removeAllUserAutoJoinEvents() {
    if (!gate("removeAllUserAutoJoinEvents")) return;
    // The deletion is posted and needs the controller alive until it runs. A
    // copyUserAutoJoinEvents call made afterwards waits behind it.
    auto self = Ref<WiFiNetworkStoreController>::retain(this);
    // Not saved here: the deletions reach the file with the next save.
    childMOC->perform([self] { BlacklistedNetwork::removeAllBlacklistedNetworksFromMOC(self->childMOC.get()); });
}
