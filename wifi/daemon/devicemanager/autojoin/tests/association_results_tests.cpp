// What an auto-join association's outcome leads to: the join's bookkeeping
// and report, failures recorded as problems, prompts asked for, the retry
// of an 802.1X candidate and the move to the next one, the failed 2.4 GHz
// guess, the stale completion; and a whole attempt over the "fail" radio
// environment, whose first candidate's stored password is wrong.
#include "wifi/daemon/devicemanager/autojoin/tests/autojoin_support.h"
#include "wifi/daemon/context/tests/noi_support.h"
#include "wifi/daemon/wifi_device_commands.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

namespace {

using namespace ajtest;

// Calls the handler of an association's result directly with prepared candidates, error codes and
// device manager fields, then checks the state it returns, the lists it changed, the posted
// statuses and the log. The handler may run on to the next candidate before it returns, so the
// tests use candidates without an SSID, which are passed over without the device. Callbacks get a
// pointer to a local recorder and are removed before that recorder goes away. The last test runs a
// whole attempt on the event loop instead. The recorders hold references to what a callback
// received, so it can be compared after the callback returns.
struct DidAssociate {
    int calls = 0;
    Ref<WiFiNetwork> network;
    Ref<Dictionary> info;
};

// The index and error start at values the test does not expect, so a callback that leaves them out
// shows up as a mismatch.
struct GuessFailed {
    int calls = 0;
    Ref<WiFiNetwork> original;
    int64_t index = -1;
    int32_t error = 0;
};

// Brings the manager to the point just after an association was sent, so that a test can supply
// the outcome. Fields set here hold for the whole test; loops over cases set again what the
// handler changes.
class AssociationResultTest : public AutoJoinMachineTest {
protected:
    void SetUp() override {
        AutoJoinMachineTest::SetUp();
        dm_->multiStageAutoJoin = 0; // candidates without an SSID are passed over, not associated
        // An empty schedule makes a run that is out of candidates end idle, not waiting for a
        // retry. Tests that want the wait install their own intervals.
        WiFiDeviceManagerSetRetryIntervals(dm_.get(), Array::make().get(), 0);
        dm_->autoJoinState = kWiFiAutoJoinAssociating;
        statuses_.clear();
        WiFiLoggingResetBuffer();
    }
    // Two candidates without an SSID (so the machine tries them without the
    // device); the first has just been tried.
    void candidates(const Ref<WiFiNetwork>& first, const Ref<WiFiNetwork>& second) {
        // The index is zero-based and names the candidate to take next: 1 means the first was just
        // tried. Retrying has to step it back, while moving on uses it as it stands.
        dm_->aj.scan.candidates.networks = prim::array({first, second});
        dm_->aj.scan.candidates.index = 1;
    }
    // The candidate the machine took up first after the failure (1-based);
    // 0 when none.
    int firstCandidateTried(const std::string& after) {
        // The search starts at the given failure line, so candidates processed earlier in the log
        // do not count. A result of -1 means that the failure line itself is absent, which keeps
        // it apart from 0, no candidate afterwards. The number is read up to the first non-digit,
        // so "2 of 2 candidates" gives 2.
        const std::string text = WiFiLoggingCopyBufferText();
        const size_t at = text.find(after);
        if (at == std::string::npos) return -1;
        const std::string marker = "Autojoin is processing network ";
        const size_t found = text.find(marker, at);
        return found == std::string::npos ? 0 : std::atoi(text.c_str() + found + marker.size());
    }
    // A problem may sit in either set, depending on how far it has counted, so both are looked at.
    // The first set that holds the network decides; a member without a recorded state there counts
    // as no problem.
    bool problemRecorded(WiFiNetwork* network) {
        for (auto* set : {dm_->problematicNetworks.get(), dm_->potentiallyProblematicNetworks.get()})
            if (auto* member = set ? __WiFiDeviceManagerSetMemberOf(set, network) : nullptr)
                return WiFiNetworkGetProperty(member, "problematicState") != nullptr;
        return false;
    }
};

// A blank SSID and a missing one both make the machine pass the candidate over, yet they remain
// two distinguishable networks. The enterprise profile is what makes the network count as 802.1X,
// and with it a time-out worth retrying.
Ref<WiFiNetwork> hidden(const char* blankOrNone, bool eap) {
    auto extra = Dictionary::make();
    if (blankOrNone) extra->set("SSID_STR", blankOrNone);
    if (eap)
        extra->set("EnterpriseProfile",
                   prim::dict({{"EAPClientConfiguration", prim::dict({{"AcceptEAPTypes", prim::array({25})}})}}));
    return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, extra.get()));
}

// Each failure: whether a problem is recorded, the prompt asked for (-1
// none), which candidate comes next (1 the same again, 2 the next, 0 none),
// the retry count after it and the statuses posted.
TEST_F(AssociationResultTest, FailuresRecordPromptRetryOrMoveOn) {
    // The fields from the problem flag on are expectations; those before it are the input. The
    // casts on the large error codes are needed because they do not fit a signed 32-bit value, and
    // brace initialisation refuses to narrow them.
    struct Case {
        const char* name;
        int32_t error;
        bool eap;
        int64_t retryCount;
        Ref<Dictionary> info;
        bool problem;
        int kind;
        int next;
        int64_t retryCountAfter;
        std::vector<std::string> statuses;
    };
    const auto none = Ref<Dictionary>();
    const std::vector<std::string> ended{"autoJoinAssociationFailure"};
    const std::vector<std::string> userFix{"autoJoinEAPNeedsUserFix", "autoJoinAssociationFailure"};
    // A time-out on 802.1X is retried while the count is below 2: 0 becomes 1, 1 becomes 2, and at
    // 2 the machine moves on and sets the count to 0. For the user fix code the info dictionary
    // selects the prompt: a certificate chain gives 2, a required user name gives 3, and other
    // properties give none.
    const Case cases[] = {
        {"802.1X timeout retried", -3905, true, 0, none, true, -1, 1, 1, ended},
        {"802.1X timeout retried twice", -3905, true, 1, none, true, -1, 1, 2, ended},
        {"802.1X timeout after two retries", -3905, true, 2, none, true, -1, 2, 0, ended},
        {"personal timeout not retried", -3905, false, 0, none, true, -1, 2, 0, ended},
        {"local error", -50, false, 1, none, false, -1, 2, 0, ended},
        {"missing password", -100, false, 0, none, true, 1, 2, 0, ended},
        {"challenge failure", -3912, false, 0, none, true, 1, 2, 0, ended},
        {"no interface", 82, false, 0, none, true, -1, 0, 0, ended},
        {"802.1X credentials", int32_t(0xEA010001u), true, 0, none, true, 3, 2, 0, ended},
        {"802.1X user fix, other properties", int32_t(0xEA010003u), true, 0,
         prim::dict({{"RequiredProperties", prim::array({"Other"})}}), true, -1, 2, 0, userFix},
        {"802.1X user fix, user name", int32_t(0xEA010003u), true, 0,
         prim::dict({{"RequiredProperties", prim::array({"Other", "UserName"})}}), true, 3, 2, 0, userFix},
        {"802.1X user fix, server trust", int32_t(0xEA010003u), true, 0,
         prim::dict({{"TLSServerCertificateChain", prim::array({prim::Data::make(std::vector<uint8_t>{1})})}}), true,
         2, 2, 0, userFix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh sets for each case, since a problem left from the previous one would make the
        // check pass or fail for the wrong reason.
        dm_->problematicNetworks = Array::make();
        dm_->potentiallyProblematicNetworks = Array::make();
        auto tried = hidden(" ", c.eap);
        candidates(tried, hidden(nullptr, false));
        dm_->aj.scan.candidates.assocRetryCount = c.retryCount;
        dm_->autoJoinState = kWiFiAutoJoinAssociating;
        statuses_.clear();
        WiFiLoggingResetBuffer();

        const int32_t next = __WiFiDeviceManagerProcessAssociationResult(dm_.get(), tried.get(), c.info.get(), c.error);
        // A prompt that was asked for does not hold the run in this test; the machine goes on to
        // the next candidate and ends idle all the same.
        EXPECT_EQ(next, kWiFiAutoJoinIdle) << "nothing else to try, no retry schedule";
        EXPECT_EQ(problemRecorded(tried.get()), c.problem);
        // The blank SSID is printed as it is, hence the two spaces before the comma.
        EXPECT_TRUE(logHas("Failed to associate with  , reason " + std::to_string(c.error)));
        // Checked in both directions: a case without a prompt must not have dispatched one of
        // another type either.
        EXPECT_EQ(logHas("__WiFiDeviceManagerDispatchNotification: type"), c.kind >= 0);
        if (c.kind >= 0) EXPECT_TRUE(logHas("__WiFiDeviceManagerDispatchNotification: type " + std::to_string(c.kind)));
        EXPECT_EQ(firstCandidateTried("Failed to associate with"), c.next);
        EXPECT_EQ(dm_->aj.scan.candidates.assocRetryCount, c.retryCountAfter);
        EXPECT_EQ(statuses_, c.statuses);
    }
}

// A fresh candidate list starts its 802.1X retries afresh: the count a
// retried candidate of the last list left behind (it joined on its retry)
// does not cut the new list's retries short.
TEST_F(AssociationResultTest, ANewCandidateListRetriesAn8021XTimeOutAfresh) {
    dm_->aj.scan.candidates.networks = prim::array({hidden(" ", true), hidden(" ", true)});
    dm_->aj.scan.candidates.assocRetryCount = 2;
    // Preparing the list has to set the count back to 0. With the old 2 left in place, the
    // time-out below would count as the third failure and the machine would move on at once.
    ASSERT_TRUE(__WiFiDeviceManagerPrepareCandidates(dm_.get()));
    ASSERT_EQ(dm_->aj.scan.candidates.index, 0);
    auto* list = dm_->aj.scan.candidates.networks.get();
    ASSERT_NE(list, nullptr);
    // Read from the list after preparing it, since that step may reorder the candidates, and
    // retained so that it outlives any change the handler makes to the list.
    auto tried = Ref<WiFiNetwork>::retain(WiFiNetworkFromValue(list->at(0).get()));
    dm_->aj.scan.candidates.index = 1; // the first has just been tried
    (void)__WiFiDeviceManagerProcessAssociationResult(dm_.get(), tried.get(), nullptr, -3905);
    EXPECT_TRUE(logHas("Retrying autojoin association"));
    EXPECT_EQ(firstCandidateTried("Failed to associate with"), 1) << "the same candidate again";
    // One retry counted from 0, not a third one added to the 2 of the last list.
    EXPECT_EQ(dm_->aj.scan.candidates.assocRetryCount, 1);
}

// A missing password asks for it: a shown prompt parks the attempt in
// state 14 and lists the network as missing its password; a prompt that is
// suppressed (profile network), refused or already pending moves on.
TEST_F(AssociationResultTest, AMissingPasswordAsksForItThroughThePrompt) {
    // The three flags are the ways a prompt can fail to appear. They differ in whether the prompt
    // callback is reached at all: a refusal is one call without a prompt, the other two make no
    // call.
    struct Case {
        const char* name;
        bool profile, refuse, alreadyPending;
        int32_t next;
        int promptsMade;
        bool listed;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"shown", false, false, false, kWiFiAutoJoinWaitingForUserInput, 1, true, {"autoJoinWaiting"}},
        {"profile network", true, false, false, kWiFiAutoJoinIdle, 0, false, {"autoJoinAssociationFailure"}},
        {"not made", false, true, false, kWiFiAutoJoinIdle, 1, false, {"autoJoinAssociationFailure"}},
        {"one pending", false, false, true, kWiFiAutoJoinIdle, 0, false, {"autoJoinAssociationFailure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, while the manager keeps its address as the callback
        // context; the callback is therefore removed at the end of the pass.
        PromptMaker maker;
        maker.refuse = c.refuse;
        WiFiDeviceManagerRegisterCallback<K::Request>(dm_.get(), makePrompt, &maker);
        // Emptied so that a network listed by the first case cannot be found by the later ones,
        // which use the same name.
        dm_->missingPasswordNetworks = Dictionary::make();
        // A WPA2 personal network, passed to the result and not tried again.
        auto tried = known("FlatWPA2", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}}));
        // The payload identifier marks the network as coming from a profile, and for such a
        // network the user is not asked for a password.
        if (c.profile) tried->properties->set("PayloadUUID", "5d1e");
        candidates(tried, hidden(nullptr, false));
        // Set for every case, so the prompt shown in an earlier one cannot pass for a pending one
        // here.
        dm_->aj.pendingUserPrompt = c.alreadyPending ? Ref<WiFiNotification>::adopt(WiFiNotificationCreate(
                                                           nullptr, 1, dm_.get(), en0_.get(), tried.get(), nullptr))
                                                     : nullptr;
        dm_->autoJoinState = kWiFiAutoJoinAssociating;
        statuses_.clear();
        WiFiLoggingResetBuffer();

        // Waiting for the user leaves the second candidate untouched. In the other three cases the
        // run goes on, finds nothing to associate with and ends idle.
        EXPECT_EQ(__WiFiDeviceManagerProcessAssociationResult(dm_.get(), tried.get(), nullptr, -100), c.next);
        EXPECT_EQ(maker.calls, c.promptsMade);
        if (c.promptsMade) EXPECT_EQ(maker.type, 1);
        EXPECT_EQ(__WiFiDeviceManagerIsNetworkInMissingPasswordList(dm_.get(), tried.get()), c.listed);
        EXPECT_EQ(statuses_, c.statuses);
        // The manager has to hold the very prompt the callback made.
        if (c.next == kWiFiAutoJoinWaitingForUserInput) EXPECT_EQ(dm_->aj.pendingUserPrompt.get(), maker.prompt.get());
        EXPECT_EQ(logHas("Suppressing user password prompt"), c.profile);
        EXPECT_EQ(logHas("failed to create notification for type 1"), c.refuse);
        dm_->aj.pendingUserPrompt = nullptr;
        WiFiDeviceManagerRegisterCallback<K::Request>(dm_.get(), nullptr, nullptr);
    }
    // The handler returns the next state, and this test only compares it. The field still has to
    // be taken back from the associating state that was set by hand.
    dm_->autoJoinState = kWiFiAutoJoinIdle;
}

// The entry the failure records is the association's own: reason 5, the
// error as its data and the failed BSSID.
TEST_F(AssociationResultTest, TheProblemEntryCarriesTheErrorAndTheBSSID) {
    auto tried = hidden(" ", false);
    // The BSSID is put on the network that failed, because the recorded entry takes it from there
    // and not from the stored list.
    tried->properties->set("BSSID", "00:1b:2c:00:01:01");
    candidates(tried, hidden(nullptr, false));
    __WiFiDeviceManagerProcessAssociationResult(dm_.get(), tried.get(), nullptr, -3909);
    // The lookup returns the set's own member, which carries the recorded state.
    auto* member = __WiFiDeviceManagerSetMemberOf(dm_->potentiallyProblematicNetworks.get(), tried.get());
    ASSERT_TRUE(member);
    auto* state = dynamic_cast<Array*>(WiFiNetworkGetProperty(member, "problematicState"));
    // One failure adds one entry; a second would mean that the handler recorded the same failure
    // twice.
    ASSERT_TRUE(state && state->size() == 1);
    auto entry = state->get<Dictionary>(0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getInt("problematicStateEntryReason").value_or(-1), 5);
    EXPECT_EQ(entry->getInt("problematicStateEntryReasonData").value_or(0), -3909);
    EXPECT_EQ(*entry->getString("problematicStateBssid"), "00:1b:2c:00:01:01");
    EXPECT_TRUE(logHas("Adding problematic state for  , reason AssociationFailure reasonData=-3909"));
    // The field that names the network of the current result must not keep pointing to it once the
    // handler has returned.
    EXPECT_EQ(dm_->associationResultNetwork.get(), nullptr) << "only while the result is handled";
}

// A join: known-BSS use, date, home and previous network, the problem state
// and (unless blacklisting is off) the user's cancel cleared, the schedule
// reset fully, the hotspot lists emptied, "autoJoinSuccess", and the
// Wi-Fi manager told after the run with the state it ran in.
TEST_F(AssociationResultTest, AJoinRecordsItselfAndReportsAfterTheRun) {
    for (bool blacklistingDisabled : {false, true}) {
        SCOPED_TRACE(blacklistingDisabled);
        // The stored record and the joined network are two objects with the same name. The
        // bookkeeping has to find the record by identity and update it, since the scan details
        // exist only on the joined one.
        auto record = known("FlatWPA2");
        auto joinedNetwork = known("FlatWPA2", prim::dict({{"BSSID", "00:1b:2c:00:01:01"}, {"CHANNEL", 6},
                                                          {"CHANNEL_FLAGS", 8}}));
        // The joined network ranks first among the networks attached at home.
        tessel::networkkit::noi::reset();
        auto noi = noi_test::makeNOIManager(1, {{"FlatWPA2", 9}, {"Other", 2}});
        ASSERT_TRUE(noi);
        // Declared after the manager it makes way for, so it is destroyed first: the slot gets its
        // old value back before the test's own manager is released.
        noi_test::SlotRestore keep(dm_->noiManager);
        dm_->noiManager = noi.get();
        dm_->broadcastNetworks = prim::array({record});
        // Blacklisting has to be on while the problem is recorded, so that both passes start with
        // one. The value under test is applied just before the join.
        dm_->blacklistingDisabled = false;
        __WiFiDeviceManagerManageProblematicNetworks(dm_.get(), joinedNetwork.get(), true, 5, -3905);
        ASSERT_TRUE(problemRecorded(joinedNetwork.get()));
        // A separate object with the same name, so clearing the cancel has to work by matching
        // networks, not by comparing pointers.
        dm_->userCanceledNetworks = prim::array({known("FlatWPA2")});
        dm_->blacklistingDisabled = blacklistingDisabled;
        WiFiDeviceManagerSetRetryIntervals(dm_.get(), prim::array({1.0, 5.0, 10.0, 0.0}).get(), 0);
        // Index 2 is the 10 s step of the schedule above, which agrees with the last interval set
        // next. A reset that did nothing would be visible in the index.
        dm_->retryIndex = 2;
        dm_->lastRetryInterval = 10;
        dm_->aj.hs20Candidates = prim::array({known("Passpoint")});
        dm_->aj.deferredNetworks = prim::array({known("AirportFree")});
        DidAssociate report;
        WiFiDeviceManagerRegisterCallback<K::DidAssociate>(
            dm_.get(),
            [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork* n, Dictionary* info, void* ctx) {
                auto* r = static_cast<DidAssociate*>(ctx);
                ++r->calls;
                r->network = Ref<WiFiNetwork>::retain(n);
                r->info = Ref<Dictionary>::retain(info);
            },
            &report);
        dm_->autoJoinState = kWiFiAutoJoinAssociating;
        statuses_.clear();

        auto info = prim::dict({{"fromDriver", 1}});
        EXPECT_EQ(__WiFiDeviceManagerProcessAssociationResult(dm_.get(), joinedNetwork.get(), info.get(), 0),
                  kWiFiAutoJoinIdle);
        // Telling the owner in the middle of the run would let it call back into a half-finished
        // state change, so the report goes through the event loop and is seen only once the loop
        // turns.
        EXPECT_EQ(report.calls, 0) << "the manager hears after the run";
        // With blacklisting off neither list is touched.
        EXPECT_EQ(problemRecorded(joinedNetwork.get()), blacklistingDisabled);
        EXPECT_EQ(__WiFiDeviceManagerSetMemberOf(dm_->userCanceledNetworks.get(), joinedNetwork.get()) != nullptr,
                  blacklistingDisabled);
        EXPECT_EQ(dm_->retryIndex, 0);
        EXPECT_EQ(dm_->lastRetryResetType, 2);
        EXPECT_TRUE(dm_->aj.hs20Candidates->empty());
        EXPECT_TRUE(dm_->aj.deferredNetworks->empty());
        EXPECT_EQ(statuses_, std::vector<std::string>{"autoJoinSuccess"});
        EXPECT_TRUE(WiFiNetworkGetProperty(joinedNetwork.get(), "lastAutoJoined"));
        EXPECT_TRUE(logHas("__WiFiDeviceManagerProcessAssociationResult: setting auto association date for FlatWPA2"));
        // Looked up on the stored record, not on the joined network: this shows that the access
        // point in use was carried over, with its channel and a roaming date.
        auto* bss = WiFiNetworkGetKnownBssList(record.get());
        ASSERT_TRUE(bss && bss->size() == 1);
        auto entry = bss->get<Dictionary>(0);
        EXPECT_EQ(*entry->getString("BSSID"), "00:1b:2c:00:01:01");
        EXPECT_EQ(entry->getInt("CHANNEL").value_or(0), 6);
        EXPECT_TRUE(entry->getDate("lastRoamed"));
        // The network ranks first with 9 against 2 for the other, which makes it the home network.
        EXPECT_EQ(WiFiNetworkGetNetworkOfInterestType(record.get()), kWiFiNOIHome);
        EXPECT_FALSE(noi->isTracking());
        // The previous network is the joined object itself, not the stored record of the same
        // name.
        EXPECT_EQ(WiFiDeviceManagerGetPreviousNetwork(dm_.get()), joinedNetwork.get());

        ASSERT_TRUE(loop().runUntil([&] { return report.calls > 0; }, 5s));
        EXPECT_EQ(report.network.get(), joinedNetwork.get());
        // The owner stores what it merges from the report: the known access
        // points go with it.
        auto* reported = WiFiNetworkGetKnownBssList(report.network.get());
        ASSERT_TRUE(reported && reported->size() == 1);
        EXPECT_EQ(*reported->get<Dictionary>(0)->getString("BSSID"), "00:1b:2c:00:01:01");
        ASSERT_TRUE(report.info);
        // The state the run started in, although the manager has moved on by the time the report
        // arrives.
        EXPECT_EQ(*report.info->getString("reason"), "Associating");
        EXPECT_EQ(report.info->getInt("fromDriver").value_or(0), 1);
        // The reason was added to a copy; the caller's dictionary must come back as it was.
        EXPECT_FALSE(info->contains("reason")) << "the device's dictionary is copied";
        WiFiDeviceManagerRegisterCallback<K::DidAssociate>(dm_.get(), nullptr, nullptr);
    }
}

// A failed 2.4 GHz guess (state 15): the guesser hears of it, a guess under
// another name loses its password, no problem is recorded, and the attempt
// waits for its retry.
TEST_F(AssociationResultTest, AFailedGuessGoesBackToTheGuesser) {
    struct Case {
        const char* original;
        bool passwordKept;
    };
    // The guess is called "Flat" in both cases. Against "Flat5G" the password was borrowed from
    // another network and is taken away again; against "Flat" it belongs to the same name and
    // stays.
    for (const Case& c : {Case{"Flat5G", false}, Case{"Flat", true}}) {
        SCOPED_TRACE(c.original);
        // A schedule with intervals is needed here, otherwise the run would end idle and the wait
        // for the retry could not be seen.
        WiFiDeviceManagerSetRetryIntervals(dm_.get(), prim::array({5.0, 10.0, 0.0}).get(), 0);
        dm_->problematicNetworks = Array::make();
        dm_->potentiallyProblematicNetworks = Array::make();
        auto guess = known("Flat");
        ASSERT_TRUE(WiFiNetworkSetPassword(guess.get(), prim::str("flat-net-right-pass").get()));
        dm_->aj.corresponding5GhzNetwork = known(c.original);
        // An arbitrary position that the callback has to hand back unchanged, so that the guesser
        // knows which guess failed.
        dm_->aj.guessedBssidIndex = 3;
        GuessFailed heard;
        WiFiDeviceManagerRegisterCallback<K::GuessFailed2ghz>(
            dm_.get(),
            [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork* original, int64_t index, int32_t error, void* ctx) {
                auto* h = static_cast<GuessFailed*>(ctx);
                ++h->calls;
                h->original = Ref<WiFiNetwork>::retain(original);
                h->index = index;
                h->error = error;
            },
            &heard);
        // The state at the time of the result alone decides that this failure belongs to a guess.
        // The same error in the associating state would be recorded as a problem.
        dm_->autoJoinState = kWiFiAutoJoinGuessing2ghz;
        WiFiLoggingResetBuffer();

        EXPECT_EQ(__WiFiDeviceManagerProcessAssociationResult(dm_.get(), guess.get(), nullptr, -3909),
                  kWiFiAutoJoinWaitingForRetry);
        EXPECT_EQ(heard.calls, 1);
        // The guesser is given the 5 GHz network the guess was made for, not the guess that
        // failed.
        EXPECT_EQ(heard.original.get(), dm_->aj.corresponding5GhzNetwork.get());
        EXPECT_EQ(heard.index, 3);
        EXPECT_EQ(heard.error, -3909);
        // The Copy call returns an owned reference, so it is adopted. A null result means that the
        // password is gone.
        auto password = Ref<prim::String>::adopt(WiFiNetworkCopyPassword(guess.get()));
        EXPECT_EQ(password != nullptr, c.passwordKept);
        EXPECT_FALSE(problemRecorded(guess.get()));
        // The ordinary failure path must not run as well, since it would record a problem and move
        // to another candidate.
        EXPECT_FALSE(logHas("Failed to associate with"));
        EXPECT_FALSE(logHas("flat-net-right-pass"));
        WiFiDeviceManagerRegisterCallback<K::GuessFailed2ghz>(dm_.get(), nullptr, nullptr);
        // The wait has armed a timer. Stopping it returns the state to go on with, and it has to
        // happen before the next pass installs new intervals.
        dm_->autoJoinState = __WiFiDeviceManagerStopRetryTimer(dm_.get());
    }
}

// A completion for an older command changes no state; it leaves only a
// known network (802.1X: with its client idle) associated.
TEST_F(AssociationResultTest, AStaleCompletionDisconnectsOnlyWhatShouldNotStay) {
    struct Case {
        const char* name;
        bool known;
        bool eap;
        int32_t eapState;
        bool disconnects;
    };
    // Puts the awaited command well ahead of the one the device is at, so the completion delivered
    // below belongs to an older command.
    const uint64_t pending = WiFiDeviceGetCurrentCommandId(dm_->device.get()) + 1000;
    auto* supplicant = static_cast<WiFiDeviceEAP*>(dm_->device->eap.get());
    ASSERT_TRUE(supplicant);
    // The second case has a busy client and still stays connected: the client's state matters only
    // for 802.1X. There a join is left alone only when the client is idle, and the last two cases
    // differ in nothing else.
    const Case cases[] = {
        {"unknown network", false, false, kWiFiDeviceEAPStateIdle, true},
        {"known network", true, false, kWiFiDeviceEAPStateAuthenticating, false},
        {"known 802.1X network, client idle", true, true, kWiFiDeviceEAPStateIdle, false},
        {"known 802.1X network, client busy", true, true, kWiFiDeviceEAPStateAuthenticating, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto extra = c.eap ? prim::dict({{"EnterpriseProfile",
                                          prim::dict({{"EAPClientConfiguration", prim::dict({{"UserName", "a"}})}})}})
                           : Dictionary::make();
        auto network = known("LobbyOpen", extra);
        // Being known means being in this list. The entry is built anew with the same properties,
        // so the match cannot depend on the same object.
        dm_->broadcastNetworks = c.known ? prim::array({known("LobbyOpen", extra)}) : Array::make();
        supplicant->state = c.eapState;
        // Cleared for each case because the reason is the only trace of a disconnect that is
        // checked; a value left from the first case would make the second look disconnected.
        dm_->device->lastDisassociationReason = 0;
        dm_->aj.pendingCommandId = pending;
        dm_->autoJoinState = kWiFiAutoJoinAssociating;
        WiFiLoggingResetBuffer();
        // The error is 0, so the old command did join. A failed one would leave nothing to
        // disconnect.
        __WiFiDeviceManagerAutoJoinAssociationCallback(dm_->device.get(), en0_.get(), network.get(), nullptr, 0,
                                                       dm_.get());
        EXPECT_TRUE(logHas("Ignorning old request.  CurrentCommand="));
        EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinAssociating);
        EXPECT_EQ(dm_->device->lastDisassociationReason == 18, c.disconnects);
    }
    // The client and the manager belong to the fixture, so the states forced by hand are put back.
    supplicant->state = kWiFiDeviceEAPStateIdle;
    dm_->autoJoinState = kWiFiAutoJoinIdle;
}

// A WPA2 network whose stored password is wrong beside a weaker open one:
// the first fails, its problem is recorded, and the open one is joined.
class FailJoinTest : public FixtureJoinTest {
protected:
    // The macro has to expand to a string literal, as the path is joined to it at compile time.
    const char* fixture() const override { return SKEIN_AUTOJOIN_FIXTURES "/fail.plist"; }
};

TEST_F(FailJoinTest, AWrongPasswordIsRecordedAndTheNextCandidateJoined) {
    auto flat = knownFromScan("FlatWPA2", "flat-net-wrong-pass");
    auto lobby = knownFromScan("LobbyOpen");
    // Given with the open network first. The log below lists FlatWPA2 first, so the order of
    // attempts comes from the ranking and not from this list.
    start(prim::array({lobby, flat}));
    // Both conditions are needed: the state is idle before the attempt has begun as well, and only
    // the link shows that it ended in a join.
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0 && dm_->linkUp; }, 30s))
        << WiFiLoggingCopyBufferText();
    EXPECT_TRUE(associatedWith("00:1b:2c:00:01:02")) << driverStatus() << "\n" << WiFiLoggingCopyBufferText();
    // The lines have to appear in this order, with others allowed between them. The problem is
    // recorded before the failure is reported and before candidate 2 is taken up.
    EXPECT_TRUE(logInOrder({
        "__WiFiDeviceManagerStateMachineRun: current state: Idle",
        "AJScan: Starting Broadcast scan with 2.4Ghz channels",
        "Attempting auto-join for networks in following order: FlatWPA2(W, 6), LobbyOpen(1)",
        "Autojoin is processing network 1 of 2 candidates",
        "Attempting auto join association of FlatWPA2",
        "Auto join association completed (-3924) with current state: Associating, network: FlatWPA2",
        "__WiFiDeviceManagerProcessAssociationResult: current state: Associating",
        "Adding problematic state for FlatWPA2, reason AssociationFailure reasonData=-3924",
        "Failed to associate with FlatWPA2, reason -3924",
        "Autojoin is processing network 2 of 2 candidates",
        "Attempting auto join association of LobbyOpen",
        "Auto join association completed (0) with current state: Associating, network: LobbyOpen",
        "__WiFiDeviceManagerProcessAssociationResult: setting auto association date for LobbyOpen",
    })) << WiFiLoggingCopyBufferText();
    EXPECT_FALSE(logHas("flat-net-wrong-pass")) << "the password stays out of the log";
    // Either set will do; what matters is that the failed network is remembered, not how far its
    // problem has counted.
    auto* problem = __WiFiDeviceManagerSetMemberOf(dm_->potentiallyProblematicNetworks.get(), flat.get());
    if (!problem) problem = __WiFiDeviceManagerSetMemberOf(dm_->problematicNetworks.get(), flat.get());
    EXPECT_TRUE(problem) << "the failed network is recorded";
    // One associating status for each of the two candidates, and no failure status between them:
    // the attempt as a whole had not failed while another candidate could be joined.
    EXPECT_EQ(statuses_, (std::vector<std::string>{"kWiFiAutoJoinStatusBegan", "autoJoinAssociating",
                                                   "autoJoinAssociating", "autoJoinSuccess"}));
}

} // namespace
