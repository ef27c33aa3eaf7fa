// What an auto-join association's outcome leads to. A join records itself
// (dates, known-BSS use, home and previous network, the problem state
// cleared), tells the Wi-Fi manager after the run and ends the attempt; a
// failure records the problem, may wait for a user prompt or retry the
// same 802.1X candidate, and otherwise moves on to the next candidate. A
// failed 2.4 GHz guess goes back to whoever made it.
#include <string>

#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// Turns the outcome of one association into the state the machine goes to next. A zero error goes
// through joined, which writes the success into the manager and ends in idle. Any other error is
// first judged for whether it concerns the network, then mapped to a prompt, a retry, an end or
// the next candidate. The position and retry count in dm->aj.scan.candidates are shared with
// __WiFiDeviceManagerProcessCandidates, which can call back into this code when a start fails at
// once.
constexpr const char* kReasonKey = "reason";

// The device's information (copied) with the state the association ran in.
Ref<prim::Dictionary> associationInformation(WiFiDeviceManager* dm, const prim::Dictionary* info) {
    // Copied because the reason may be added below, and the device's own dictionary must not
    // change.
    auto out = info ? prim::deepCopy(Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(info)))
                    : prim::Dictionary::make();
    // Falls back to an empty dictionary, so the callers can use the result without a null check.
    if (!out) out = prim::Dictionary::make();
    // A reason from the device is kept; the state name only fills a gap. The guess check in
    // __WiFiDeviceManagerProcessAssociationResult compares this value with a state name.
    if (!out->contains(kReasonKey)) out->set(kReasonKey, WiFiDeviceManagerGetAutoJoinStateName(dm->autoJoinState));
    return out;
}

bool arrayHoldsString(const prim::Array* list, const char* text) {
    // The caller's cast gives null when the property is absent or is not an array, and that counts
    // as not holding the text.
    if (!list) return false;
    for (const auto& item : *list)
        if (auto* s = dynamic_cast<const prim::String*>(item.get()); s && s->value() == text) return true;
    return false;
}

void postFailureWhenEnded(WiFiDeviceManager* dm, int32_t next) {
    // Only states that end the walk through the candidates post the failure. While the next
    // candidate is associating or a prompt is open, nothing is posted.
    if (next == kWiFiAutoJoinIdle || next == kWiFiAutoJoinWaitingForRetry || next == kWiFiAutoJoinScanningHidden)
        __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinAssociationFailure", nullptr);
}

// Errors that say something about the network: -100, every positive error
// and everything from -3900 down; the others (-3899..-1) are local.
bool recordsProblem(int32_t error) { return error == -100 || error > 0 || error <= -3900; }

// The known-BSS list and the date are written to the record before
// __WiFiDeviceManagerPerformDidAssociate receives it, so these steps must stay ahead of that call.
// A null network skips only this stamping; the remaining steps still run.
int32_t joined(WiFiDeviceManager* dm, WiFiNetwork* network, const Ref<prim::Dictionary>& info) {
    const char* fn = "__WiFiDeviceManagerProcessAssociationResult";
    if (network) {
        if (auto* known = dm->broadcastNetworks ? __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), network)
                                                : nullptr) {
            WiFiNetworkSetKnownBssUsageData(known, network);
            // The owner merges the joined record into its stored network and
            // hands its list back: the stamp has to travel with the record.
            WiFiNetworkSetProperty(network, "networkKnownBSSListKey", WiFiNetworkGetKnownBssList(known));
        }
        auto date = prim::Date::now();
        WiFiNetworkSetLastAssociationDate(network, true, date.get());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: setting auto association date for %@ to %@\n", fn,
                         WiFiNetworkGetSSID(network), date.get());
    }
    WiFiDeviceManagerSetHomeNetwork(dm, network);
    // Called for the time it writes, not for its answer. Zero is passed on if no time is written.
    double disconnectTime = 0;
    __WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm, network, nullptr, &disconnectTime);
    WiFiLQAMgrSetLastTrgDiscTime(dm->lqaManager.get(), disconnectTime);
    __WiFiDeviceManagerManageProblematicNetworks(dm, network, false, 0, 0);
    // A successful join takes the network off the list of those the user canceled, unless
    // blacklisting is disabled.
    if (!dm->blacklistingDisabled && dm->userCanceledNetworks)
        __WiFiDeviceManagerSetRemoveNetwork(dm->userCanceledNetworks.get(), network);
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, network, false, 9, 0, nullptr);
    WiFiDeviceManagerSetPreviousNetwork(dm, network);
    __WiFiDeviceManagerPerformDidAssociate(dm, network, info.get());
    __WiFiDeviceManagerResetRetryIntervals(dm, 2);
    // Replaced by empty arrays, not by null: __WiFiDeviceManagerPrepareDeferredNetworkList gives
    // up when the deferred list is null.
    dm->aj.hs20Candidates = prim::Array::make();
    dm->aj.deferredNetworks = prim::Array::make();
    __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinSuccess", network);
    __WiFiDeviceManagerAsyncQueryLOITypeForLatestLocation(dm, network);
    return kWiFiAutoJoinIdle;
}

// A 2.4 GHz network guessed from a 5 GHz one failed: a guess under another
// name loses the password it was given, the guesser hears of it, and the
// attempt waits for its next retry.
int32_t guessFailed(WiFiDeviceManager* dm, WiFiNetwork* network, int32_t error) {
    const char* fn = "__WiFiDeviceManagerProcessAssociationResult";
    WiFiNetwork* original = dm->aj.corresponding5GhzNetwork.get();
    auto* guessedSSID = network ? WiFiNetworkGetSSID(network) : nullptr;
    auto* originalSSID = original ? WiFiNetworkGetSSID(original) : nullptr;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: 2ghz network %@,  guessed using 5ghz network %@\n", fn, guessedSSID,
                     originalSSID);
    // Without both names there is no password removal and no notification, but the retry below is
    // still scheduled.
    if (!guessedSSID || !originalSSID) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: invalid original or guessed network info\n", fn);
    } else {
        // A guess "Home" made from "Home-5G" loses its password, while a guess "Home" made from
        // "Home" keeps it.
        if (guessedSSID->value() != originalSSID->value()) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: remove the password for %@\n", fn, guessedSSID);
            WiFiNetworkRemovePassword(network);
        }
        __WiFiDeviceManagerNotify<WiFiDeviceManagerCallbackKind::GuessFailed2ghz>(
            dm, static_cast<WiFiDevice*>(nullptr), original, dm->aj.guessedBssidIndex, error);
    }
    // The remaining candidates are not tried here; the scheduler alone decides the state that
    // follows.
    const int32_t next = __WiFiDeviceManagerScheduleNextRetry(dm);
    postFailureWhenEnded(dm, next);
    return next;
}

} // namespace

// Returns the next auto-join state. Moving on calls __WiFiDeviceManagerProcessCandidates, which
// calls back here if the next association cannot be started. That recursion ends because each
// candidate tried advances the index and the step back for a retry is limited by assocRetryCount.
int32_t __WiFiDeviceManagerProcessAssociationResult(WiFiDeviceManager* dm, WiFiNetwork* network,
                                                    prim::Dictionary* deviceInfo, int32_t error) {
    const char* fn = "__WiFiDeviceManagerProcessAssociationResult";
    WiFiLoggingPrint(kWiFiLogNotice, "%s: current state: %s\n", fn,
                     WiFiDeviceManagerGetAutoJoinStateName(dm->autoJoinState));
    const auto info = associationInformation(dm, deviceInfo);
    // Problem entries take the BSSID of the network whose result this is.
    struct ResultNetwork {
        WiFiDeviceManager* dm;
        // The destructor covers every return below, including the early ones through joined and
        // guessFailed, so the network is set only while its result is handled.
        ~ResultNetwork() { dm->associationResultNetwork = nullptr; }
    } clearLater{dm};
    dm->associationResultNetwork = Ref<WiFiNetwork>::retain(network);
    if (error == 0) return joined(dm, network, info);

    const int32_t current = dm->autoJoinState;
    const bool isEAP = WiFiNetworkIsEAP(network);
    // The copy's reference is taken over here and released on return. From here on subject is the
    // merged known record if there is one, else the network passed in, which may be null.
    auto merged = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMergedKnownNetwork(dm, network));
    WiFiNetwork* subject = merged ? merged.get() : network;
    if (merged && WiFiNetworkIsEAP(subject) && WiFiNetworkIsProfileBased(subject))
        __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinStatusEAPFromProfileFailedToJoin", nullptr);
    // For example -3905, 82 and -100 are recorded, while -3899 is not. The 0xEA01 codes below are
    // negative as int32_t, far under -3900, so they are recorded too.
    if (recordsProblem(error)) {
        auto* reason = dynamic_cast<prim::String*>(info->get(kReasonKey).get());
        if (reason && reason->value() == WiFiDeviceManagerGetAutoJoinStateName(kWiFiAutoJoinGuessing2ghz))
            return guessFailed(dm, subject, error);
        __WiFiDeviceManagerManageProblematicNetworks(dm, subject, true, 5, error);
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, subject, true, 5, error,
                                                        subject ? WiFiNetworkGetProperty(subject, "BSSID") : nullptr);
    }
    if (subject)
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to associate with %@, reason %d\n",
                                      WiFiNetworkGetSSID(subject), error);
    else
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to associate with %s, reason %d\n", "Unknown", error);

    auto& candidates = dm->aj.scan.candidates;
    // Starting from the current state makes associating the default: a case that leaves next alone
    // leads to the next candidate below.
    int32_t next = current;
    bool retrying = false;
    // Compared unsigned so that the 0xEA01 codes and the negative errors can be labels of the same
    // switch.
    switch (uint32_t(error)) {
    case 0xEA010001u:
        next = __WiFiDeviceManagerDispatchNotification(dm, 3, subject);
        break;
    case 0xEA010003u: {
        __WiFiDeviceManagerPostAutoJoinNotification(dm, "autoJoinEAPNeedsUserFix", nullptr);
        auto* required = dynamic_cast<prim::Array*>(info->get("RequiredProperties").get());
        // A certificate chain takes precedence over missing credentials, and its prompt gets the
        // information as well. With neither, no prompt is sent and next stays as it was.
        if (info->contains("TLSServerCertificateChain"))
            next = __WiFiDeviceManagerDispatchNotification(dm, 2, subject, info.get());
        else if (arrayHoldsString(required, "UserName") || arrayHoldsString(required, "UserPassword"))
            next = __WiFiDeviceManagerDispatchNotification(dm, 3, subject);
        break;
    }
    case uint32_t(-100):
        next = __WiFiDeviceManagerDispatchNotification(dm, WiFiNetworkRequiresOneTimePassword(subject) ? 3 : 1, subject);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: state %s\n", fn, WiFiDeviceManagerGetAutoJoinStateName(dm->autoJoinState));
        // The network joins the missing password list only if the prompt really leaves the machine
        // waiting for the user.
        if (next == kWiFiAutoJoinWaitingForUserInput) __WiFiDeviceManagerManageMissingPasswordList(dm, subject, true);
        break;
    case uint32_t(-3912):
        next = __WiFiDeviceManagerDispatchNotification(dm, 1, subject);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: state %s\n", fn, WiFiDeviceManagerGetAutoJoinStateName(dm->autoJoinState));
        break;
    case 82:
        // Idle skips the remaining candidates and has the failure posted below.
        next = kWiFiAutoJoinIdle;
        break;
    case uint32_t(-3905):
        // The count is 0 at the first failure and 1 at the second, and both are retried. At the
        // third it is 2, so one candidate gets at most three associations.
        if (isEAP && candidates.assocRetryCount <= 1) {
            WiFiLoggingPrint(kWiFiLogNotice, "Retrying autojoin association of %@ with retry count %ld\n",
                             subject ? WiFiNetworkGetSSID(subject) : nullptr, long(candidates.assocRetryCount));
            // The index was advanced before the association, so it points past the failed
            // candidate. For the candidate at 3 it is 4 now, and stepping back to 3 picks the same
            // one again.
            if (candidates.index > 0) --candidates.index;
            ++candidates.assocRetryCount;
            retrying = true;
        }
        break;
    default:
        break;
    }
    // Any outcome other than a retry gives the following candidate its full number of retries.
    if (!retrying) candidates.assocRetryCount = 0;
    if (next == kWiFiAutoJoinAssociating) next = __WiFiDeviceManagerProcessCandidates(dm);
    postFailureWhenEnded(dm, next);
    return next;
}
