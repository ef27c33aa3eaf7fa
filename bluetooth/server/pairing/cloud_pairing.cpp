/*
 * Pairs this device with the account's other devices by exchanging keys over the PeerRelay service
 * and, beside it, through records a daemon keeps in a cloud database. init builds the object,
 * registerWithCloudPairedDevicesIdentifiers connects it, and startupComparison opens exchanges
 * with new peers and unpairs departed ones. Messages travel from Delegate through
 * serviceIncomingMessageFromID to a handler chosen by type, and a successful exchange ends in
 * cloudPairingCompletedWithResponseLocalKeysFrom. Progress is kept per peer in its CloudDevice
 * state. Work begun on a global queue or a timer hops to env_.queue before it changes fields.
 */
#include "bluetooth/server/pairing/cloud_pairing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "bluetooth/server/le/le_device.h"
#include "bluetooth/stack/security/security.h"
#include "platform/log/log.h"

namespace kelp {

namespace prim = tessel::prim;
namespace peerrelay = tessel::peerrelay;
using namespace cloudpairing;
using prim::Ref;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "CloudPairing");

constexpr const char* kServiceName = "com.corvex.private.quern.nimbrapairing";
constexpr const char* kCloudDevicePreference = "CloudDevice";
constexpr int64_t kSendPriority = 300;
// How long the registration waits for the account's first device list.
constexpr std::chrono::milliseconds kFirstDevicesWait{2000};
constexpr int64_t kSendTimeoutSeconds = 2592000; // 30 days

// The locale-aware, case- and diacritic-insensitive containment the model
// check asks for; model identifiers are ASCII, so case folding does it.
bool containsFolded(const std::string& text, const std::string& word) {
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold. With both sides folded, "XPHONE3,1" contains "Phone".
    auto fold = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    return fold(text).find(fold(word)) != std::string::npos;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    // The separator goes before every text but the first, so {"a", "b"} gives "a, b" and an empty
    // list gives an empty text.
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
    return out;
}

// A text reversed by its characters (UTF-8 sequences kept whole).
std::string reversedCharacters(const std::string& text) {
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how long the sequence is: "é" starts with 0xC3 and takes two bytes,
        // so "aé" splits into "a" and "é" and comes back as "éa". A stray continuation byte is
        // below 0xC0 and counts as a character of its own.
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        // A sequence cut off by the end of the text is taken as short as it is, so i can't pass
        // the size.
        n = std::min(n, text.size() - i);
        characters.push_back(text.substr(i, n));
        i += n;
    }
    std::string out;
    for (auto it = characters.rbegin(); it != characters.rend(); ++it) out += *it;
    return out;
}

const char* roleText(CloudPairingRole role) {
    switch (role) {
        case kCloudRoleInitiator: return "Initiator";
        case kCloudRoleResponder: return "Responder";
        default: return "Unknown";
    }
}

// A message without a type gives an empty text, so callers can compare and log the result without
// a case for its absence.
std::string typeOf(const prim::Dictionary& m) { return m.getString(kMessageType).value_or(""); }

} // namespace

// The identity service's callbacks, on the LE client queue.
class CloudPairing::Delegate : public peerrelay::PeerRelayServiceDelegate {
public:
    // The owner holds this delegate, so it is referred to weakly: a strong reference would form a
    // cycle and neither would ever be freed. A callback that arrives after the owner has gone does
    // nothing.
    explicit Delegate(std::weak_ptr<CloudPairing> owner) : owner_(std::move(owner)) {}
    void serviceAccountIncomingDataFromIDContext(peerrelay::PeerRelayService&, const std::string&,
                                                 std::span<const uint8_t>, const std::string&,
                                                 const prim::Dictionary*) override {}
    void serviceNearbyDevicesChanged(peerrelay::PeerRelayService&, const std::vector<peerrelay::PeerRelayDevice>&) override {}
    void serviceDevicesChanged(peerrelay::PeerRelayService&, const std::vector<peerrelay::PeerRelayDevice>& devices) override {
        if (auto o = owner_.lock()) o->serviceDevicesChanged(devices);
    }
    void serviceAccountIdentifierDidSendWithSuccessError(peerrelay::PeerRelayService&, const std::string&,
                                                         const std::string& identifier, bool success,
                                                         const prim::Error* error) override {
        if (auto o = owner_.lock()) o->serviceIdentifierDidSendWithSuccessError(identifier, success, error);
    }
    void serviceAccountIncomingMessageFromID(peerrelay::PeerRelayService&, const std::string&,
                                             const prim::Dictionary& message, const std::string& fromID) override {
        if (auto o = owner_.lock()) o->serviceIncomingMessageFromID(message, fromID);
    }
    void serviceActiveAccountsChanged(peerrelay::PeerRelayService&,
                                      const std::vector<peerrelay::PeerRelayAccountRef>& accounts) override {
        if (auto o = owner_.lock()) o->serviceActiveAccountsChanged(accounts);
    }

private:
    std::weak_ptr<CloudPairing> owner_;
};

CloudPairing::CloudPairing(CloudPairingEnvironment environment) : env_(std::move(environment)) {}

CloudPairing::~CloudPairing() {
    // The service was given a bare pointer to the delegate, so the registration has to be
    // withdrawn before delegate_ is destroyed. Both members are still empty if registration never
    // got as far as making them.
    if (service_ && delegate_) service_->removeDelegate(delegate_.get());
}

// ---- Set-up ------------------------------------------------------------------------------

std::shared_ptr<CloudPairing> CloudPairing::init(CloudPairingEnvironment environment) {
    // An environment without this hook counts as one without LE. Callers must expect null from
    // here and also from the address check further down.
    if (!environment.supportsLe || !environment.supportsLe()) return nullptr;
    // The object lives in a shared_ptr from the start, because registration and the callbacks
    // obtain their references through weak_from_this and shared_from_this.
    std::shared_ptr<CloudPairing> self(new CloudPairing(std::move(environment)));
    CloudPairingEnvironment& env = self->env_;
    // A missing hook and a hook that can't tell (an empty optional) both count as "no setup
    // pending"; only a definite true defers the service.
    const std::optional<bool> needsToRun = env.firstRunNeedsToRun ? env.firstRunNeedsToRun() : std::optional<bool>(false);
    if (needsToRun.value_or(false)) {
        // Weak, because init can still return null below and drop the object after the watch has
        // been set up.
        std::weak_ptr<CloudPairing> weak = self;
        if (env.watchFirstRunFinished)
            env.watchFirstRunFinished([weak] {
                if (auto s = weak.lock()) s->buddySetupDone();
            });
        kLog.notice("BYFirstRunNeedsToRun is true, dont init PeerRelay ");
        // While this is false, registration only stores its arguments; buddySetupDone sets it and
        // repeats the registration.
        self->buddyComplete_ = false;
    } else {
        // Without the setup assistant there is nothing to wait for.
        self->buddyComplete_ = true;
        kLog.notice("BYFirstRunNeedsToRun is false ");
    }
    // local_ describes this device: the opening, response and key messages are built from it, and
    // handleKeyDistribution rejects keys whose length differs from its keyLength. It has to be
    // complete before anything is sent.
    self->local_.requestedKeyTypes = {kEncryptionKeys, kIdentityKeys};
    self->local_.keyLength = kKeyLength;
    std::optional<std::string> name = env.userAssignedDeviceName ? env.userAssignedDeviceName() : std::nullopt;
    if (!name) {
        kLog.error("Failed to read local device hostname - using default \"%{public}s\"", "Tessel Device");
        name = "Tessel Device";
    }
    self->local_.deviceName = *name;
    uint8_t address[6];
    if (!env.readLocalAddress || !env.readLocalAddress(address)) return nullptr;
    // Six bytes of two digits and five colons make 17 characters, and the terminating zero makes
    // 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                  address[4], address[5]);
    self->local_.publicAddress = text;
    return self;
}

// ---- Registration -------------------------------------------------------------------------

void CloudPairing::registerWithCloudPairedDevicesIdentifiers(const std::vector<std::string>& uuids,
                                                             const std::vector<std::string>& identifiers) {
    // Before setup is done the two lists are only kept, and nothing touches the service.
    // buddySetupDone hands them back to this method; a second early call replaces the lists of the
    // first.
    if (!buddyComplete_) {
        kLog.notice("CloudPairing: wait for buddy setup before calling PeerRelay");
        cloudLocalUUIDs_ = uuids;
        cloudpeerrelayIdentifiers_ = identifiers;
        return;
    }
    kLog.notice("CloudPairing: buddysetup done so calling PeerRelay");
    std::weak_ptr<CloudPairing> weak = weak_from_this();
    // The wait for the device list blocks, so it runs on a global queue; on the LE client queue it
    // would hold up the work that is queued there. The reference is weak until the block starts,
    // so a pending registration doesn't keep the object alive.
    tessel::dispatch::Queue::global(tessel::dispatch::QoS::Default)->async([weak, uuids, identifiers] {
        auto self = weak.lock();
        if (!self) return;
        // The service is made here, and the account's first report of its
        // devices waited for here (briefly), so that the start-up comparison
        // sees the account as it is; the steps that touch the object's
        // fields run on the LE client queue like everything after them.
        auto service = self->env_.makeService ? self->env_.makeService() : nullptr;
        if (service && !service->waitForDevices(kFirstDevicesWait))
            kLog.error("PeerRelay did not report the account's devices yet");
        // The strong reference passes from the wait into this block, so the object can't disappear
        // between the two.
        self->env_.queue->async([self, uuids, identifiers, service] {
            self->service_ = service;
            // Registration ends here without a service. service_ stays null, which sendEnvelope
            // treats as a failed send and serviceIncomingMessageFromID as an unknown sender.
            if (!self->service_) {
                kLog.error("Failed to create the PeerRelay service %{public}s", kServiceName);
                return;
            }
            self->delegate_ = std::make_unique<Delegate>(self);
            // The delegate is registered with env_.queue so that its callbacks reach the fields
            // from the same queue as this block.
            self->service_->addDelegateQueue(self->delegate_.get(), self->env_.queue);
            self->updateActiveAccount(self->service_->accounts());
            self->associatedDevices_ = self->filteredDevicesForPeerRelayDevices(self->service_->devices());
            // roleWithDevice compares this identifier with the peer's, so it has to be set before
            // the comparison opens any exchange; while it is empty no role can be chosen and
            // nothing is initiated.
            self->cloudIdentifier_ = self->service_->localDeviceUniqueID();
            if (self->env_.listenForDaemon) {
                std::weak_ptr<CloudPairing> weak = self;
                self->listening_ = self->env_.listenForDaemon([weak](const std::string& id, const Ref<prim::Dictionary>& args) {
                    if (auto s = weak.lock()) s->handleDaemonMessage(id, args);
                });
            }
            if (!self->listening_) kLog.error("Failed Registering com.corvex.bluetooth.arklet.hopwire service");
            // Without the account's devices the comparison would take every
            // paired peer for signed out: it runs when the list comes.
            if (self->service_->devicesKnown())
                self->env_.queue->async([self, identifiers, uuids] { self->startupComparison(identifiers, uuids); });
            else {
                // serviceDevicesChanged finds this flag with the first list and runs the
                // comparison on the two lists saved here, instead of treating that list as a
                // change from an empty one.
                self->comparisonPending_ = true;
                self->cloudLocalUUIDs_ = uuids;
                self->cloudpeerrelayIdentifiers_ = identifiers;
            }
            // Asks the daemon for a check some time after start-up, unless one is already under
            // way. The flag is read only after the hop to env_.queue, because the timer itself
            // fires on the main queue.
            if (self->env_.afterOnMain)
                self->env_.afterOnMain(10000, [weak = std::weak_ptr<CloudPairing>(self)] {
                    auto s = weak.lock();
                    if (!s) return;
                    s->env_.queue->async([s] {
                        if (!s->updatingArklet_) s->needsArkletUpdate();
                    });
                });
        });
    });
}

void CloudPairing::buddySetupDone() {
    env_.queue->async([self = shared_from_this()] {
        // The flag must be set before the call below, which would otherwise just store the same
        // lists again.
        self->buddyComplete_ = true;
        kLog.notice("CloudPairing: buddySetupDone ");
        self->registerWithCloudPairedDevicesIdentifiers(self->cloudLocalUUIDs_, self->cloudpeerrelayIdentifiers_);
    });
}

// Brings the pairings into line with the account once its device list is known. identifiers[i] and
// uuids[i] describe the same pairing, so the two lists must stay in step; entries beyond the
// shorter one are not relinked.
void CloudPairing::startupComparison(std::vector<std::string> identifiers, std::vector<std::string> uuids) {
    kLog.notice("Locally paired Nimbra devices: [ %{private}s ]", joined(identifiers).c_str());
    kLog.notice("Associated Nimbra devices: %{private}s", devicesDescription(associatedDevices_).c_str());
    kLog.notice("Now listening for PeerRelay messages as \"%{public}s\" (%{private}s) with public address %{private}s",
                local_.deviceName.c_str(), cloudIdentifier_.empty() ? "unknown ID" : cloudIdentifier_.c_str(),
                local_.publicAddress.c_str());
    startNotifier();
    (void)updateCloudPairingsNewDevices(identifiers, associatedDevices_);
    // Peers found again among the associated devices are linked to their
    // local devices (the comparison answers no list of its own).
    for (size_t i = 0; i < identifiers.size() && i < uuids.size(); ++i)
        for (const auto& device : associatedDevices_)
            if (device->peerRelayDevice().uniqueID == identifiers[i]) {
                kLog.error("Reassociating local device \"%{public}s\" with PeerRelay device %{private}s",
                           uuids[i].c_str(), device->description().c_str());
                device->setNSUUID(uuids[i]);
            }
}

// Compares the identifiers already dealt with against the peers now present, in both directions.
// With identifiers {A, B} and devices {B, C}, C gets an opening message, A is unpaired and B is
// left alone. At start-up the identifiers are the stored pairings; later they are the previous
// device list.
std::vector<CloudDevicePtr> CloudPairing::updateCloudPairingsNewDevices(const std::vector<std::string>& identifiers,
                                                                        const std::vector<CloudDevicePtr>& devices) {
    for (const auto& device : devices) {
        if (contains(identifiers, device->peerRelayDevice().uniqueID)) continue;
        // The identifiers are those paired when the registration began: a
        // peer whose messages came in before the start-up comparison ran
        // may be in an exchange, or paired, already. Opening another would
        // undo its state, and the peer would drop what we send next.
        if (device->state() != kCloudStateNone) {
            kLog.notice("Not initiating pairing with PeerRelay device %{private}s as its state is '%{public}s'",
                        device->description().c_str(), device->stateString().c_str());
            continue;
        }
        kLog.notice("Initiating pairing with unpaired PeerRelay device %{private}s", device->description().c_str());
        initiatePairing(device);
    }
    // The second pass looks the other way, for identifiers that no present peer carries. An empty
    // device list therefore unpairs every identifier, which is why registration holds the
    // comparison back until the list is known.
    for (const auto& identifier : identifiers) {
        const bool present = std::any_of(devices.begin(), devices.end(), [&](const CloudDevicePtr& d) {
            return d->peerRelayDevice().uniqueID == identifier;
        });
        if (present) continue;
        kLog.notice("Unpairing PeerRelay device \"%{private}s\" as it is no longer signed into our Nimbra account",
                    identifier.c_str());
        if (env_.unpairCloudDevice) env_.unpairCloudDevice(identifier);
    }
    return {};
}

// Picks the account to work with from those that are active and can send. If the one in use is
// still among them, the method returns early and nobody is notified. Otherwise the last eligible
// one wins: with none in use, the eligible accounts X and Y give Y.
void CloudPairing::updateActiveAccount(const std::vector<peerrelay::PeerRelayAccountRef>& accounts) {
    peerrelay::PeerRelayAccountRef chosen;
    for (const auto& account : accounts) {
        if (!account) continue;
        if (!account->isActive) {
            kLog.error("Account \"%{private}s\" is not active!", account->loginID.c_str());
            continue;
        }
        if (!account->canSend) {
            kLog.error("Account \"%{private}s\" can't send!", account->loginID.c_str());
            continue;
        }
        if (account == account_) {
            kLog.notice("Local device is still associated with Nimbra account \"%{private}s\"", account->loginID.c_str());
            return;
        }
        chosen = account;
    }
    account_ = chosen;
    if (!account_) {
        kLog.notice("Local device is not associated with any Nimbra accounts");
        // Without an account the note that our keys were uploaded is dropped, so that they can be
        // uploaded again after a later sign-in.
        encryptedZoneLost();
    } else {
        kLog.notice("Local device is now associated with Nimbra account \"%{private}s\" and identifier %{private}s",
                    account_->loginID.c_str(), cloudIdentifier_.c_str());
    }
    // The status is worked out separately from account_: getAccountStatus doesn't look at canSend,
    // so it can report true while no account was chosen above.
    const bool status = getAccountStatus();
    if (env_.client.accountStatusChanged) env_.client.accountStatusChanged(status);
    if (env_.setCloudSignInStatus) env_.setCloudSignInStatus(status);
}

// Answers whether an active account exists, with or without a registered service. Once service_ is
// set, only accounts whose accountType is 1 count.
bool CloudPairing::getAccountStatus() {
    std::vector<peerrelay::PeerRelayAccountRef> accounts;
    bool anyType = false;
    if (service_) {
        accounts = service_->accounts();
    } else if (env_.makeService) {
        // Before registration a service is made just for this question and released right after;
        // its accounts count whatever their type.
        if (auto temporary = env_.makeService()) accounts = temporary->accounts();
        anyType = true;
    }
    for (const auto& account : accounts) {
        if (!account || !account->isActive || (!anyType && account->accountType != 1)) continue;
        kLog.error("getAccountStatus : Account \"%{private}s\" is active!", account->loginID.c_str());
        return true;
    }
    kLog.notice("getAccountStatus : Nimbra No Account");
    return false;
}

// Selects the peers that cloud pairing may deal with.
std::vector<CloudDevicePtr> CloudPairing::filteredDevicesForPeerRelayDevices(
    const std::vector<peerrelay::PeerRelayDevice>& devices) {
    // An unknown device class leaves both flags false, so neither of the two phone and watch
    // exclusions below applies.
    const std::string deviceClass = env_.deviceClass ? env_.deviceClass().value_or("") : "";
    const bool phone = deviceClass == "Kestrel";
    const bool watch = deviceClass == "Watch";
    kLog.notice("Local device is %{public}s isLocalDevicePhone=%d isLocalDeviceWatch=%d", deviceClass.c_str(),
                phone ? 1 : 0, watch ? 1 : 0);
    std::vector<CloudDevicePtr> out;
    for (const auto& d : devices) {
        const std::string description = cpDescription(d);
        kLog.notice("uniqeID:%{private}s model:%{public}s prodName:%{public}s prodVers:%{public}s buildVers:%{public}s "
                    "Name:%{private}s",
                    d.uniqueID.c_str(), d.modelIdentifier.c_str(), d.productName.c_str(), d.productVersion.c_str(),
                    d.productBuildVersion.c_str(), d.name.c_str());
        // Only the mixed pair is left out: a watch skips models containing "Phone" and a phone
        // skips models containing "Watch", while two phones or two watches go on to the remaining
        // checks.
        if (containsFolded(d.modelIdentifier, "Phone") && watch) {
            kLog.notice("Ignoring PeerRelay device %{private}s as it is a phone and we are a watch and we cant allow that",
                        description.c_str());
            continue;
        }
        if (containsFolded(d.modelIdentifier, "Watch") && phone) {
            kLog.notice("Ignoring PeerRelay device %{private}s as it is a watch and we are a phone and we cant allow that.",
                        description.c_str());
            continue;
        }
        if (!d.supportsNimbraPairing) {
            kLog.notice("Ignoring PeerRelay device %{private}s as it doesn't support Nimbra pairing with us",
                        description.c_str());
            continue;
        }
        if (d.isDefaultPairedDevice) {
            kLog.notice("Ignoring PeerRelay device %{private}s as it is a 'default paired' device", description.c_str());
            continue;
        }
        // Peers are looked up, compared and unpaired by uniqueID, so two peers without one could
        // not be told apart.
        if (d.uniqueID.empty()) {
            kLog.notice("Ignoring PeerRelay device %{private}s as it has no uniqueID set", description.c_str());
            continue;
        }
        // A peer already known comes back as the same object, so its exchange state and its link
        // to a local device survive a new device list.
        out.push_back(deviceForPeerRelayDeviceCreateNew(d, true));
    }
    return out;
}

// Finds the record of a peer by its uniqueID. A new record is returned without being added to
// associatedDevices_; the callers that ask for creation assign the whole filtered list afterwards.
// With `create` false the result is null for a peer that isn't associated.
CloudDevicePtr CloudPairing::deviceForPeerRelayDeviceCreateNew(const peerrelay::PeerRelayDevice& device, bool create) {
    for (const auto& known : associatedDevices_)
        if (known->peerRelayDevice().uniqueID == device.uniqueID) {
            kLog.info("CloudPaired Device found, returning it");
            return known;
        }
    kLog.info("CloudPaired Device not found");
    if (!create) {
        kLog.info("New CloudPaired Device will not be created");
        return nullptr;
    }
    kLog.info("New CloudPaired Device created and returned");
    return std::make_shared<CloudDevice>(device);
}

void CloudPairing::serviceDevicesChanged(const std::vector<peerrelay::PeerRelayDevice>& devices) {
    // This has to run while associatedDevices_ still holds the previous list, because the known
    // records are taken from there.
    auto updated = filteredDevicesForPeerRelayDevices(devices);
    // The first list after a registration that couldn't wait for it: the postponed start-up
    // comparison runs against the stored pairings, not against the previous list.
    if (comparisonPending_) {
        comparisonPending_ = false;
        associatedDevices_ = updated;
        startupComparison(cloudpeerrelayIdentifiers_, cloudLocalUUIDs_);
        return;
    }
    kLog.notice("Received devices changed event - previous PeerRelay devices: %{private}s, new PeerRelay devices: %{private}s",
                devicesDescription(associatedDevices_).c_str(), devicesDescription(updated).c_str());
    cloudIdentifier_ = service_ ? service_->localDeviceUniqueID() : std::string();
    if (cloudIdentifier_.empty())
        kLog.error("Received devices changed event but couldn't retrieve local cloud identifier");
    // The previous list plays the part of the identifiers already dealt with: peers in both lists
    // are left alone, newcomers get an opening message and missing ones are unpaired.
    std::vector<std::string> old;
    for (const auto& d : associatedDevices_) old.push_back(d->peerRelayDevice().uniqueID);
    updateCloudPairingsNewDevices(old, updated);
    associatedDevices_ = updated;
    kLog.notice("_needsArkletPush: [ %d ]  _updatingArklet: [ %d ]", needsArkletPush_ ? 1 : 0, updatingArklet_ ? 1 : 0);
    launchCloudPair();
}

void CloudPairing::serviceActiveAccountsChanged(const std::vector<peerrelay::PeerRelayAccountRef>& accounts) {
    std::vector<std::string> logins;
    for (const auto& a : accounts)
        if (a) logins.push_back(a->loginID);
    kLog.notice("Active service accounts changed - %{private}s", joined(logins).c_str());
    updateActiveAccount(accounts);
}

// Starts watching reachability and passes changes on to the client. The result is remembered in
// reachability_, so stopNotifier stops only a watch that really began.
bool CloudPairing::startNotifier() {
    if (!env_.startReachability) return false;
    std::weak_ptr<CloudPairing> weak = weak_from_this();
    reachability_ = env_.startReachability([weak](bool reachable) {
        auto self = weak.lock();
        if (self && self->env_.client.reachabilityChanged) self->env_.client.reachabilityChanged(reachable);
    });
    return reachability_;
}

void CloudPairing::stopNotifier() {
    if (reachability_ && env_.stopReachability) env_.stopReachability();
    reachability_ = false;
}

// Only messages built from now on carry the new name; nothing is sent again for the change.
void CloudPairing::hostnameChanged(const std::string& name) { local_.deviceName = name; }

// Returns the lines as well as logging them. Asking for the role of a peer isn't free of effects:
// while no role can be determined, roleWithDevice logs an error and submits a metrics event for
// each device listed.
std::vector<std::string> CloudPairing::printDebug() {
    std::vector<std::string> lines;
    lines.push_back("statedump: ---------- Cloud Pairing Manager ----------");
    lines.push_back("statedump: Nimbra account: " + (account_ ? account_->loginID : std::string("none")));
    lines.push_back("statedump: PeerRelay identifier: " + (cloudIdentifier_.empty() ? std::string("none") : cloudIdentifier_));
    lines.push_back("statedump: Associated devices:");
    for (const auto& d : associatedDevices_) {
        lines.push_back("statedump:    " + d->peerRelayDevice().name);
        lines.push_back("statedump:       PeerRelay Identifier: " + d->peerRelayDevice().uniqueID);
        lines.push_back("statedump:       UUID: " + (d->peerRelayDevice().nsuuid.empty() ? std::string("(null)")
                                                                                       : d->peerRelayDevice().nsuuid));
        lines.push_back(std::string("statedump:       Role: ") + roleText(roleWithDevice(*d)));
        lines.push_back("statedump:       State: " + d->stateString());
    }
    for (const auto& line : lines) kLog.notice("%{private}s", line.c_str());
    return lines;
}

// Every description gets a leading ", " and the surplus is then trimmed at both ends: two devices
// give [ "A" (1), "B" (2) ]. The trimming can't eat into a description, as each starts with a
// quotation mark and ends with a bracket. An empty list leaves just the two brackets with their
// spaces.
std::string CloudPairing::devicesDescription(const std::vector<CloudDevicePtr>& devices) {
    std::string inner;
    for (const auto& d : devices) inner += ", " + d->description();
    const auto first = inner.find_first_not_of(", ");
    const auto last = inner.find_last_not_of(", ");
    inner = first == std::string::npos ? std::string() : inner.substr(first, last - first + 1);
    return "[ " + inner + " ]";
}

Ref<prim::Value> CloudPairing::readUserPreference(const std::string& key) {
    return env_.readPreference ? env_.readPreference(key) : nullptr;
}

// A null value stands for removal, which is how removeuserPreferenceSync uses it. A failed write,
// or a missing hook, is logged only when `sync` was asked for, and callers are not told.
void CloudPairing::setuserPreferenceValueSync(const std::string& key, const Ref<prim::Value>& value, bool sync) {
    if (!env_.setPreference || !env_.setPreference(key, value, sync))
        if (sync) kLog.error("[setSystemPreference] syncs returns false\n");
}

void CloudPairing::removeuserPreferenceSync(const std::string& key, bool sync) { setuserPreferenceValueSync(key, nullptr, sync); }

// Without the hook every stamp is 0, a value timeStampGatePasses treats as no saved time.
uint64_t CloudPairing::timeStamp() { return env_.ticks ? env_.ticks() : 0; }

// ---- Roles, sending, opening ----------------------------------------------------------------

void CloudPairing::submit(MetricsEvent event) {
    if (env_.submitEvent) env_.submitEvent(event);
}

// Both ends can settle who opens without a message, by comparing the same two identifiers: with
// "B2" here and "A9" there this device is the initiator, and the same comparison on the peer makes
// it the responder. The comparison is plain byte order, so the identifiers must be spelled alike
// on both sides.
CloudPairingRole CloudPairing::roleWithDevice(const CloudDevice& device) {
    const std::string description = device.description();
    if (cloudIdentifier_.empty()) {
        kLog.error("Unknown role with PeerRelay device %{private}s as we have no local Nimbra identifier",
                   description.c_str());
        MetricsEvent e;
        e.type = kMetricsEventCloudPairingRoleFailure;
        // This number separates the two causes in the metrics: 1 when our own identifier is
        // missing, 0 when the peer's is.
        e.u[0] = 1;
        submit(e);
        return kCloudRoleUnknown;
    }
    const std::string& peer = device.peerRelayDevice().uniqueID;
    if (peer.empty()) {
        kLog.error("Unknown role with PeerRelay device %{private}s as they have no Nimbra identifier", description.c_str());
        MetricsEvent e;
        e.type = kMetricsEventCloudPairingRoleFailure;
        e.u[0] = 0;
        submit(e);
        return kCloudRoleUnknown;
    }
    return cloudIdentifier_ > peer ? kCloudRoleInitiator : kCloudRoleResponder;
}

std::string CloudPairing::destinationOf(const peerrelay::PeerRelayDevice& device) {
    return peerrelay::PeerRelayCopyForDevice(device);
}

// Wraps the inner message under its version key and sends it. The inner message must not be null,
// since its type is read here for the log.
bool CloudPairing::sendCloudPairingMessageToDeviceVersion(const Ref<prim::Dictionary>& inner,
                                                          const peerrelay::PeerRelayDevice& device, const char* version) {
    return sendEnvelope(envelope(version, inner), device, typeOf(*inner));
}

// True means that the service accepted the message, not that it arrived; the later outcome comes
// through serviceIdentifierDidSendWithSuccessError. `type` serves the log alone.
bool CloudPairing::sendEnvelope(const Ref<prim::Dictionary>& message, const peerrelay::PeerRelayDevice& device,
                                const std::string& type) {
    const std::string destination = destinationOf(device);
    if (destination.empty()) {
        kLog.error("Failed to create destination identifier to PeerRelay device %{private}s - cannot send message %{public}s",
                   cpDescription(device).c_str(), type.c_str());
        MetricsEvent e;
        e.type = kMetricsEventCloudPairingSendFailure;
        e.u[0] = 0;
        submit(e);
        return false;
    }
    auto options = prim::Dictionary::make();
    options->set(peerrelay::PeerRelaySendMessageOptionTimeoutKey, kSendTimeoutSeconds);
    std::string identifier;
    Ref<prim::Error> error;
    // A missing service takes the same failure path as a refusal, with "no service" in the log and
    // 0 as the error code.
    const bool sent = service_ && service_->sendMessageToDestinationsPriorityOptionsIdentifierError(
                                      *message, {destination}, kSendPriority, options.get(), &identifier, &error);
    if (sent) {
        kLog.notice("Successfully sent message %{public}s", identifier.c_str());
        return true;
    }
    kLog.error("Failed to send message with error %{public}s", error ? error->description().c_str() : "no service");
    MetricsEvent e;
    e.type = kMetricsEventCloudPairingSendFailure;
    // The first number of a send failure tells its stage: 0 when no destination could be made, 1
    // when the service refused the message, 2 when it failed after being accepted.
    e.u[0] = 1;
    e.text[0] = destination;
    e.u[1] = uint64_t(error ? error->code() : 0);
    submit(e);
    return false;
}

void CloudPairing::serviceIdentifierDidSendWithSuccessError(const std::string& identifier, bool success,
                                                            const prim::Error* error) {
    if (success) {
        kLog.notice("Message %{public}s sent successfully", identifier.c_str());
        return;
    }
    kLog.error("Message %{public}s failed with error %{public}s", identifier.c_str(),
               error ? error->description().c_str() : "unknown");
    MetricsEvent e;
    e.type = kMetricsEventCloudPairingSendFailure;
    e.u[0] = 2;
    e.text[0] = identifier;
    e.u[1] = uint64_t(error ? error->code() : 0);
    submit(e);
}

// Reports the rejection to the metrics and tells the peer the reason. It leaves the exchange state
// alone, and the caller still has to stop handling the message itself. The value 1 marks a
// rejection made here; handlePairingFailure uses 0 for one made by the peer.
void CloudPairing::sendErrorMessageToDeviceReason(const peerrelay::PeerRelayDevice& device, const std::string& reason) {
    MetricsEvent e;
    e.type = kMetricsEventCloudPairingPairFailure;
    e.u[0] = 1;
    e.text[0] = destinationOf(device);
    e.text[1] = reason;
    submit(e);
    kLog.error("Rejecting pairing attempt from PeerRelay device %{private}s - %{public}s", cpDescription(device).c_str(),
               reason.c_str());
    sendCloudPairingMessageToDeviceVersion(pairingFailure(reason), device, kVersion1);
}

void CloudPairing::recordStart(const std::string& key, const std::string& timeStamp) {
    // Any older entry for the key goes first, so a peer has at most one start per key and the
    // latest start stands last.
    std::erase_if(cloudDevices_, [&](const auto& entry) { return entry.first == key; });
    cloudDevices_.emplace_back(key, timeStamp);
    // The whole list is written out each time, as an array of dictionaries with one entry each,
    // which keeps the order of the starts.
    auto list = prim::Array::make();
    for (const auto& [peer, time] : cloudDevices_) {
        auto entry = prim::Dictionary::make();
        entry->set(peer, time);
        list->append(entry);
    }
    setuserPreferenceValueSync(kCloudDevicePreference, list, true);
}

// Opens an exchange according to our role. The initiator sends a pairing request; the responder
// can only send a security request, which asks the other side to initiate and is answered through
// its handleSecurityRequest.
void CloudPairing::initiatePairing(const CloudDevicePtr& device) {
    const CloudPairingRole role = roleWithDevice(*device);
    const std::string description = device->description();
    if (role == kCloudRoleUnknown) {
        kLog.error("Dropping pairing initiation message to PeerRelay device %{private}s as our role is unknown",
                   description.c_str());
        return;
    }
    const bool initiator = role == kCloudRoleInitiator;
    // One stamp is used both for the record of the start and for the version 2 message, so the two
    // agree.
    const std::string stamp = std::to_string(timeStamp());
    kLog.notice("Sending '%{public}s request' message to PeerRelay device %{private}s", initiator ? "pairing" : "security",
                description.c_str());
    auto message = envelope(kVersion1, openingMessage(initiator ? kPairingRequest : kSecurityRequest, local_));
    recordStart(device->peerRelayDevice().uniqueID, stamp);
    if (initiator) {
        auto keys = generateKeyDictForTypesKeyLength({kPublicKeys, kIdentityKeys}, local_.keyLength);
        // The initiator's opening carries both versions in one envelope: a receiver that knows
        // version 2 uses the keys right away, and one that doesn't finds the version 1 request.
        message->set(kVersion2, version2Message(kInitiatorPairingKeys, local_, stamp, keys));
    }
    // This is the outer type, which serviceIncomingMessageFromID checks before any version is
    // looked at.
    message->set(kMessageType, kCloudPairing);
    // The state moves on only once the service has accepted the message. After a refused send it
    // keeps its former value, so a peer that was idle can still be opened later.
    if (!sendEnvelope(message, device->peerRelayDevice(), initiator ? kPairingRequest : kSecurityRequest)) return;
    device->setState(initiator ? kCloudStatePairingRequest : kCloudStateSecurityRequest);
}

// ---- Receiving ------------------------------------------------------------------------------

void CloudPairing::serviceIncomingMessageFromID(const prim::Dictionary& message, const std::string& fromID) {
    const std::string type = typeOf(message);
    // The sender is resolved through the service first; a message from an address it can't place
    // is reported and dropped before its content is acted on.
    auto peer = service_ ? service_->deviceForFromID(fromID) : std::nullopt;
    if (!peer) {
        kLog.error("Failed to retrieve PeerRelay device from destination \"%{private}s\" - ignoring message %{public}s",
                   fromID.c_str(), type.c_str());
        MetricsEvent e;
        e.type = kMetricsEventCloudPairingReceiveFailure;
        e.text[0] = fromID;
        submit(e);
        return;
    }
    // No record is created for a stranger: peers that filteredDevicesForPeerRelayDevices left out,
    // such as a watch for a phone, are ignored here too.
    CloudDevicePtr device = deviceForPeerRelayDeviceCreateNew(*peer, false);
    if (!device) {
        kLog.error("Ignoring %{private}s since it is not in our cloudPaired devices list.",
                   message.getString(kDeviceName).value_or("(null)").c_str());
        return;
    }
    if (type != kCloudPairing) {
        kLog.error("Ignoring message with unknown type %{public}s", describeValue(message.get(kMessageType)).c_str());
        return;
    }
    kLog.notice("Received cloud pairing message from PeerRelay device %{private}s (versions:%{public}s%{public}s)",
                device->description().c_str(), message.contains(kVersion1) ? " 1" : "",
                message.contains(kVersion2) ? " 2" : "");
    handleCloudPairingMessageFrom(message, device);
}

void CloudPairing::handleCloudPairingMessageFrom(const prim::Dictionary& envelope, const CloudDevicePtr& device) {
    const std::string description = device->description();
    // Version 2 is looked at first and settles the matter: the opening of an initiator holds both
    // versions, and handling both would run two exchanges for one message. Even an unknown version
    // 2 type doesn't fall back to version 1.
    if (envelope.contains(kVersion2)) {
        auto inner = envelope.getDict(kVersion2);
        if (!inner) return;
        const std::string type = typeOf(*inner);
        if (type == kInitiatorPairingKeys) handleInitiatorPairingKeys(*inner, device);
        else if (type == kResponderPairingKeys) handleResponderPairingKeys(*inner, device);
        return;
    }
    if (envelope.contains(kVersion1)) {
        auto inner = envelope.getDict(kVersion1);
        // If no inner dictionary can be read, the type stays empty and the message ends in the
        // unknown-type log below.
        const std::string type = inner ? typeOf(*inner) : std::string();
        if (!inner) {
        } else if (type == kSecurityRequest) {
            return handleSecurityRequest(*inner, device);
        } else if (type == kRepairRequest) {
            return handleRepairRequest(*inner, device);
        } else if (type == kPairingRequest) {
            return handlePairingRequest(*inner, device);
        } else if (type == kPairingResponse) {
            return handlePairingResponse(*inner, device);
        } else if (type == kKeyDistribution) {
            return handleKeyDistribution(*inner, device);
        } else if (type == kPairingFailure) {
            return handlePairingFailure(*inner, device);
        } else if (type == kUnpairCommand) {
            return handleUnpairCommand(*inner, device);
        } else if (type == kArkletFetch && env_.client.weaveSupported && env_.client.weaveSupported()) {
            // Without weave support in the client, a fetch message is logged below as an unknown
            // type.
            return handleArkletFetch();
        }
        kLog.error("Ignoring cloud pairing message from PeerRelay device %{private}s with unknown type \"%{public}s\"",
                   description.c_str(), type.c_str());
        return;
    }
    kLog.error("Ignoring cloud pairing message from PeerRelay device %{private}s containing no supported versions",
               description.c_str());
}

// Answers an unacceptable message with the reason, so a handler only has to return when this gives
// false.
bool CloudPairing::validateMessageFrom(const prim::Dictionary& message, const CloudDevice& device) {
    if (auto reason = validateMessage(message, local_)) {
        sendErrorMessageToDeviceReason(device.peerRelayDevice(), *reason);
        return false;
    }
    return true;
}

void CloudPairing::handleSecurityRequest(const prim::Dictionary&, const CloudDevicePtr& device) {
    const std::string description = device->description();
    if (roleWithDevice(*device) != kCloudRoleInitiator) {
        kLog.error("Received 'security request' message from PeerRelay device %{private}s, but we aren't initiator (%{private}s)",
                   description.c_str(), cloudIdentifier_.c_str());
        return;
    }
    // Only an idle peer is opened. If our pairing request is already on its way when the security
    // request arrives, a second opening would start the exchange over.
    if (device->state() != kCloudStateNone) {
        kLog.notice("Dropping 'security request' message from PeerRelay device %{private}s as our state is '%{public}s'",
                    description.c_str(), device->stateString().c_str());
        return;
    }
    kLog.notice("Received 'security request' message from PeerRelay device %{private}s", description.c_str());
    initiatePairing(device);
}

// Unlike a security request, this one is followed whatever the state is, so a peer that counts as
// paired is opened again. initiatePairing still chooses the message by our role.
void CloudPairing::handleRepairRequest(const prim::Dictionary&, const CloudDevicePtr& device) {
    kLog.notice("Received 'Repair request' message from PeerRelay device %{private}s", device->description().c_str());
    initiatePairing(device);
    launchCloudPair();
}

void CloudPairing::handlePairingRequest(const prim::Dictionary& m, const CloudDevicePtr& device) {
    const std::string description = device->description();
    if (!validateMessageFrom(m, *device)) return;
    if (roleWithDevice(*device) != kCloudRoleResponder) {
        kLog.error("Received 'pairing request' message from PeerRelay device %{private}s, but we aren't responder (%{private}s)",
                   description.c_str(), cloudIdentifier_.c_str());
        return;
    }
    // The security request state is allowed because our own security request leads to it, and this
    // pairing request is the answer. In later states the message is a repeat or comes too late.
    if (device->state() != kCloudStateNone && device->state() != kCloudStateSecurityRequest) {
        kLog.notice("Dropping 'pairing request' message from PeerRelay device %{private}s as our state is '%{public}s'",
                    description.c_str(), device->stateString().c_str());
        return;
    }
    kLog.notice("Received 'pairing request' message from PeerRelay device %{private}s", description.c_str());
    // The peer names the kinds and the length of the keys it wants from us; without a length our
    // own is used.
    auto length = m.get<prim::Number>(kRequestedKeyLength);
    auto keys = generateKeyDictForTypesKeyLength(textsOf(m.getArray(kRequestedKeyType).get()),
                                                 length ? length->uint64Value() : local_.keyLength);
    // Returning before the state changes leaves the peer free to ask again.
    if (!keys) return;
    sendCloudPairingMessageToDeviceVersion(pairingResponse(local_, m, keys), device->peerRelayDevice(), kVersion1);
    device->setState(kCloudStatePairingResponse);
    const auto& peer = device->peerRelayDevice();
    MetricsEvent e;
    e.type = kMetricsEventCloudPairingInitiated;
    e.text[0] = peer.modelIdentifier;
    e.text[1] = peer.productName;
    e.text[2] = peer.productVersion;
    submit(e);
}

void CloudPairing::handlePairingResponse(const prim::Dictionary& m, const CloudDevicePtr& device) {
    const std::string description = device->description();
    if (!validateMessageFrom(m, *device)) return;
    if (roleWithDevice(*device) != kCloudRoleInitiator) {
        kLog.error("Received 'pairing response' message from PeerRelay device %{private}s, but we aren't initiator (%{private}s)",
                   description.c_str(), cloudIdentifier_.c_str());
        return;
    }
    // A response counts only while our request is outstanding, so a repeated one is dropped: the
    // state has moved on by then.
    if (device->state() != kCloudStatePairingRequest) {
        kLog.notice("Dropping 'pairing response' message from PeerRelay device %{private}s as our state is '%{public}s'",
                    description.c_str(), device->stateString().c_str());
        return;
    }
    kLog.notice("Received 'pairing response' message from PeerRelay device %{private}s", description.c_str());
    device->setState(kCloudStatePairingResponse);
    auto length = m.get<prim::Number>(kRequestedKeyLength);
    auto keys = generateKeyDictForTypesKeyLength(textsOf(m.getArray(kRequestedKeyType).get()),
                                                 length ? length->uint64Value() : local_.keyLength);
    if (!keys) return;
    sendCloudPairingMessageToDeviceVersion(keyDistribution(local_, m, keys), device->peerRelayDevice(), kVersion1);
    // The initiator is done once its keys are sent. It completes from the response and the keys
    // just generated, without waiting for another message.
    cloudPairingCompletedWithResponseLocalKeysFrom(m, keys.get(), device);
}

void CloudPairing::handleKeyDistribution(const prim::Dictionary& m, const CloudDevicePtr& device) {
    const std::string description = device->description();
    if (!validateMessageFrom(m, *device)) return;
    // The responder reaches this state by answering a pairing request, so keys that arrive without
    // that step, or after completion, are dropped.
    if (device->state() != kCloudStatePairingResponse) {
        kLog.notice("Dropping 'key distribution' message from PeerRelay device %{private}s as our state is '%{public}s'",
                    description.c_str(), device->stateString().c_str());
        return;
    }
    auto localKeys = m.getDict(kLocalKeys);
    auto localLength = localKeys ? localKeys->get<prim::Number>(kLtkLength) : nullptr;
    // Both key sets must state exactly our key length. A missing dictionary or a missing number is
    // rejected in the same way as a wrong length, and the reason sent back describes the value
    // that was found.
    if (!localLength || localLength->int64Value() != int64_t(local_.keyLength)) {
        sendErrorMessageToDeviceReason(device->peerRelayDevice(),
                                       "Invalid local key length (" +
                                           describeValue(localKeys ? localKeys->get(kLtkLength) : nullptr) + ")");
        return;
    }
    auto requested = m.getDict(kRequestedKeys);
    auto requestedLength = requested ? requested->get<prim::Number>(kLtkLength) : nullptr;
    if (!requestedLength || requestedLength->int64Value() != int64_t(local_.keyLength)) {
        sendErrorMessageToDeviceReason(device->peerRelayDevice(),
                                       "Invalid requested key length (" +
                                           describeValue(requested ? requested->get(kLtkLength) : nullptr) + ")");
        return;
    }
    kLog.notice("Received 'key distribution' message from PeerRelay device %{private}s", description.c_str());
    cloudPairingCompletedWithResponseLocalKeysFrom(m, localKeys.get(), device);
}

// Only logs and reports the peer's reason. Nothing is sent back, which keeps two devices from
// answering each other's failures without end.
void CloudPairing::handlePairingFailure(const prim::Dictionary& m, const CloudDevicePtr& device) {
    const std::string reason = m.getString(kFailureReason).value_or("");
    kLog.error("Received 'pairing failure' message from PeerRelay device %{private}s - \"%{public}s\"",
               device->description().c_str(), reason.c_str());
    MetricsEvent e;
    e.type = kMetricsEventCloudPairingPairFailure;
    e.u[0] = 0;
    e.text[0] = destinationOf(device->peerRelayDevice());
    e.text[1] = reason;
    submit(e);
}

void CloudPairing::handleUnpairCommand(const prim::Dictionary& m, const CloudDevicePtr& device) {
    // Name and address are both checked before anything is undone, and the peer is told which of
    // them was unusable.
    const auto name = m.getString(kDeviceName);
    if (!name || name->empty()) return sendErrorMessageToDeviceReason(device->peerRelayDevice(), "No friendly name specified");
    const auto addressText = m.getString(kPublicAddress);
    const auto address = addressText ? publicAddressOf(*addressText) : std::nullopt;
    if (!address)
        return sendErrorMessageToDeviceReason(device->peerRelayDevice(),
                                              "Invalid public address \"" + describeValue(m.get(kPublicAddress)) + "\"");
    kLog.notice("Received 'unpair command' message from PeerRelay device %{private}s", device->description().c_str());
    if (!device->peerRelayDevice().nsuuid.empty()) device->setNSUUID("");
    // The pairing is looked for by cloud identifier first. Only if that finds nothing to unpair is
    // the address from the message turned into a local device.
    if (env_.unpairCloudDevice && env_.unpairCloudDevice(device->peerRelayDevice().uniqueID)) return;
    const std::string uuid = env_.trackAddress ? env_.trackAddress(*address) : std::string();
    if (uuid.empty()) {
        kLog.notice("No local device found with address %{private}s", LeAddressToString(*address).c_str());
        return;
    }
    if (env_.unpairDevice) env_.unpairDevice(uuid);
    device->setState(kCloudStateNone);
}

// Decides whether an InitiatorPairingKeys message may be handled, from the start last recorded for
// its sender. The key is the reversed identifier, "AB12" being filed as "21BA", which is how
// handleInitiatorPairingKeys records it; the starts recorded by initiatePairing use the plain
// identifier. A sender without an entry passes.
bool CloudPairing::timeStampGatePasses(const std::string& sender) {
    const std::string key = reversedCharacters(sender);
    std::optional<std::string> saved;
    for (const auto& [peer, time] : cloudDevices_)
        if (peer == key) saved = time;
    if (!saved) return true;
    const float savedTime = std::strtof(saved->c_str(), nullptr);
    // strtof gives 0 for text that isn't a number, so an unreadable stamp passes like a missing
    // one.
    if (savedTime == 0) return true;
    // Both times come from this device's own clock. With 500 saved and 800 now the message passes
    // with 300 elapsed; with 900 saved the result is -100 and the message is refused.
    const double elapsed = double(timeStamp()) - double(savedTime);
    if (elapsed < 0) {
        kLog.notice("Received 'InitiatorPairingKeys' local Timestamp saved is newer than received message: %{private}s",
                    sender.c_str());
        return false;
    }
    kLog.notice("Received 'InitiatorPairingKeys' Time to receive message: %f", elapsed);
    return true;
}

// The responder's half of version 2, which needs one message each way: the initiator's keys are in
// this message, ours go back in the answer, and the pairing is completed at once.
void CloudPairing::handleInitiatorPairingKeys(const prim::Dictionary& m, const CloudDevicePtr& device) {
    const std::string description = device->description();
    if (roleWithDevice(*device) != kCloudRoleResponder) {
        kLog.error("Received 'InitiatorPairingKeys' message from PeerRelay device %{private}s, but we aren't responder (%{private}s)",
                   description.c_str(), cloudIdentifier_.c_str());
        return;
    }
    const std::string& sender = device->peerRelayDevice().uniqueID;
    // The gate has to come before recordStart below, which replaces the very entry it reads.
    if (!timeStampGatePasses(sender)) return;
    kLog.notice("Received 'InitiatorPairingKeys' message from PeerRelay device %{private}s", description.c_str());
    device->setState(kCloudStatePairingResponse);
    const std::string stamp = std::to_string(timeStamp());
    recordStart(reversedCharacters(sender), stamp);
    auto keys = generateKeyDictForTypesKeyLength({kPublicKeys, kIdentityKeys}, local_.keyLength);
    sendCloudPairingMessageToDeviceVersion(version2Message(kResponderPairingKeys, local_, stamp, keys),
                                           device->peerRelayDevice(), kVersion2);
    // Version 2 has no separate set of local keys to pass on, hence the null, as in
    // handleResponderPairingKeys and handleArkletKeysFrom.
    cloudPairingCompletedWithResponseLocalKeysFrom(m, nullptr, device);
}

// The initiator's half of version 2: our keys went out with the opening, so the answer is all that
// is needed to complete.
void CloudPairing::handleResponderPairingKeys(const prim::Dictionary& m, const CloudDevicePtr& device) {
    const std::string description = device->description();
    if (roleWithDevice(*device) != kCloudRoleInitiator) {
        kLog.error("Received 'ResponderPairingKeys' message from PeerRelay device %{private}s, but we aren't initiator (%{private}s)",
                   description.c_str(), cloudIdentifier_.c_str());
        return;
    }
    kLog.notice("Received 'ResponderPairingKeys' message from PeerRelay device %{private}s", description.c_str());
    cloudPairingCompletedWithResponseLocalKeysFrom(m, nullptr, device);
}

// ---- Keys -------------------------------------------------------------------------------------

bool CloudPairing::generateKeys() {
    CloudRootKeys root;
    // Returning false leaves keysGenerated_ unset, so the next request for keys tries again.
    if (!env_.copyRootKeys || !env_.copyRootKeys(&root)) return false;
    keys_.er = root.er;
    keys_.irk = root.irk;
    keys_.publicKey = root.publicKey;
    keys_.privateKey = root.privateKey;
    keys_.nonce = root.nonce;
    // dhk isn't among the root keys handed over; it is derived from root.ir with the d1 function
    // of the LE security procedures.
    if (LE_SMP_Crypto_d1(root.ir.data(), 3, 0, keys_.dhk.data()) != ZB_OK) return false;
    keysGenerated_ = true;
    return true;
}

Ref<prim::Dictionary> CloudPairing::generateKeyDictForTypesKeyLength(const std::vector<std::string>& types,
                                                                     uint64_t length) {
    // The root keys are fetched when keys are first needed and then reused, so every message of
    // this object is built from the same set.
    if (!keysGenerated_) {
        const bool generated = generateKeys();
        kLog.notice("Cloud pairing key generation status %d", generated ? 1 : 0);
    }
    std::string failure;
    // A null result means that the dictionary could not be built for these types and this length;
    // the reason is logged here, and callers that can't go on just return.
    auto keys = keyDictionary(types, length, keys_, &failure);
    if (!keys) kLog.error("%{public}s", failure.c_str());
    return keys;
}

// The common end of both versions and of the cloud records. It works out the keys to keep, stores
// them and links the peer to the local device that storing produced. The state becomes paired only
// after all of that; on a failure it stays as the caller left it.
void CloudPairing::cloudPairingCompletedWithResponseLocalKeysFrom(const prim::Dictionary& response,
                                                                  const prim::Dictionary* localKeys,
                                                                  const CloudDevicePtr& device) {
    std::string failure;
    auto completion = completionKeys(response, localKeys, local_, keys_, &failure);
    if (!completion) {
        kLog.error("Cloud pairing with PeerRelay device %{private}s not completed: %{public}s",
                   device->description().c_str(), failure.c_str());
        return;
    }
    kLog.notice("Associated name \"%{private}s\" ", completion->name.c_str());
    const std::string uuid = env_.storeCloudPairing ? env_.storeCloudPairing(completion->peerAddress, completion->name,
                                                                           completion->keys,
                                                                           device->peerRelayDevice().uniqueID)
                                                    : std::string();
    // An empty UUID means that nothing was stored, either because storing failed or because the
    // environment has no hook for it.
    if (uuid.empty()) {
        kLog.error("Failed to store the cloud pairing to PeerRelay device %{private}s", device->description().c_str());
        return;
    }
    device->setNSUUID(uuid);
    kLog.notice("Associated local device \"%{public}s\" with PeerRelay device %{private}s", uuid.c_str(),
                device->description().c_str());
    kLog.notice("Completed cloud pairing to PeerRelay device %{private}s", device->description().c_str());
    device->setState(kCloudStatePaired);
}

// ---- The cloud database -----------------------------------------------------------------------

void CloudPairing::driftpairdMsgArgs(const std::string& msgId, const Ref<prim::Dictionary>& args) {
    // A message the daemon can't be given is logged and dropped; there is no queue of messages to
    // repeat.
    if (!env_.sendToDaemon || !env_.sendToDaemon(msgId, args)) kLog.notice("Failed to connect to driftpaird");
}

// Routes the daemon's messages by name. Arguments may be missing altogether, so each branch checks
// for its value before use, and a client hook that isn't set is skipped. Unknown names are ignored
// without a log.
void CloudPairing::handleDaemonMessage(const std::string& msgId, const Ref<prim::Dictionary>& args) {
    auto boolArg = [&](const char* key) { return args ? args->getBool(key) : std::nullopt; };
    if (msgId == "keysReceivedFromArklet") {
        if (auto received = args ? args->getDict("keysReceivedFromArklet") : nullptr) keysReceivedFromArklet(*received);
    } else if (msgId == "uuidUploaded") {
        uuidUploaded(args ? args->getString("uuidUploaded").value_or("") : "");
    } else if (msgId == "EncryptionSupport") {
        if (boolArg("kEncryptionSupport").value_or(false)) {
            // uploadPublicKeys does nothing until this is set, so no keys leave the device before
            // the daemon has reported encryption support.
            needsArkletPush_ = true;
            uploadPublicKeys();
        }
    } else if (msgId == kCloudZoneLost) {
        encryptedZoneLost();
    } else if (msgId == "SignInStatusChanged") {
        if (auto v = boolArg("kSignInStatus"); v && env_.client.signInStatusChanged) env_.client.signInStatusChanged(*v);
    } else if (msgId == "MasterKeysAvailable") {
        if (auto blob = args ? args->getData("kMasterKeyBlob") : nullptr; blob && env_.client.masterKeysReceived)
            env_.client.masterKeysReceived(blob->vector());
    } else if (msgId == "MasterKeysNotAvailable") {
        if (args && args->contains("kMasterKeyBlob") && env_.client.masterKeysMissing) env_.client.masterKeysMissing();
    } else if (msgId == "DeviceInfoAvailable") {
        if (auto blob = args ? args->getData("kDeviceInfoBlob") : nullptr; blob && env_.client.deviceInfoReceived)
            env_.client.deviceInfoReceived(blob->vector());
    } else if (msgId == "DeviceInfoUploadStatus") {
        if (auto v = boolArg("kUploadStatus"); v && env_.client.deviceInfoUploadStatus) env_.client.deviceInfoUploadStatus(*v);
    }
}

void CloudPairing::launchCloudPair() { driftpairdMsgArgs("checkIn", nullptr); }

void CloudPairing::needsArkletUpdate() {
    // Marks a check as under way so that the timer set at registration doesn't start another.
    // Without the afterOnMain hook nothing clears the mark again.
    updatingArklet_ = true;
    driftpairdMsgArgs(kCloudSecurityLevelCheck, nullptr);
    if (env_.afterOnMain)
        env_.afterOnMain(5000, [weak = weak_from_this()] {
            if (auto s = weak.lock()) s->env_.queue->async([s] { s->updatingArklet_ = false; });
        });
}

// Uploads our public key record at most once per identifier. Two notes guard this: the saved
// preference, written once an upload is confirmed, and cloudUploadedKeys_, which covers this run.
// A preference holding another identifier doesn't count, so a changed identifier uploads again.
void CloudPairing::uploadPublicKeys() {
    if (!needsArkletPush_) return;
    bool upload = true;
    if (auto saved = prim::cast<prim::String>(readUserPreference(kCloudUploadedKeysPreference))) {
        if (saved->value() == cloudIdentifier_) {
            kLog.notice("Already uploaded public keys keys");
            upload = false;
        } else {
            kLog.notice("SHOULD UPLOAD PUBLIC KEYS");
        }
    }
    if (contains(cloudUploadedKeys_, cloudIdentifier_)) {
        kLog.notice("Already uploaded keys for this device: %{private}s", cloudIdentifier_.c_str());
        return;
    }
    if (!upload) return;
    // Noted before the daemon is asked, so a second EncryptionSupport message that arrives ahead
    // of the confirmation doesn't upload twice.
    cloudUploadedKeys_.push_back(cloudIdentifier_);
    auto keys = generateKeyDictForTypesKeyLength({kPublicKeys, kIdentityKeys}, local_.keyLength);
    auto record = version2Message(nullptr, local_, std::to_string(timeStamp()), keys);
    auto wrapped = prim::Dictionary::make();
    wrapped->set("Arklet_v1", record);
    auto byId = prim::Dictionary::make();
    // The record is nested as identifier, then "Arklet_v1", then the keys; keysReceivedFromArklet
    // takes records apart in the same order.
    byId->set(cloudIdentifier_, wrapped);
    auto args = prim::Dictionary::make();
    args->set("uploadPeerRelayKeys", byId);
    args->set("uuidHash", cloudIdentifier_);
    kLog.notice("Uploading the public key record of %{private}s to the cloud database", cloudIdentifier_.c_str());
    driftpairdMsgArgs("uploadPeerRelayKeys", args);
}

// The daemon's confirmation makes the upload permanent by saving our identifier as a preference.
// The identifier in the message is only logged; what is saved is cloudIdentifier_.
void CloudPairing::uuidUploaded(const std::string& identifier) {
    kLog.notice("Successfully uploaded keys for UUID to Arklet: %{private}s ", identifier.c_str());
    if (!contains(cloudUploadedKeys_, cloudIdentifier_)) cloudUploadedKeys_.push_back(cloudIdentifier_);
    auto saved = prim::cast<prim::String>(readUserPreference(kCloudUploadedKeysPreference));
    if (saved && saved->value() == cloudIdentifier_) removeuserPreferenceSync(kCloudUploadedKeysPreference, true);
    setuserPreferenceValueSync(kCloudUploadedKeysPreference, prim::String::make(cloudIdentifier_), true);
    if (env_.afterOnMain)
        env_.afterOnMain(10000 + uint64_t(std::rand() % 30) * 1000, [weak = weak_from_this()] {
            if (auto s = weak.lock()) s->env_.queue->async([s] { s->driftpairdMsgArgs("readSecuredAccessoryZone", nullptr); });
        });
}

// Goes through records keyed by peer identifier and completes a pairing from each one that belongs
// to an associated device. Keys that aren't texts, unknown peers and values without an "Arklet_v1"
// dictionary are skipped.
void CloudPairing::keysReceivedFromArklet(const prim::Dictionary& received) {
    for (const auto& entry : received) {
        auto id = prim::cast<prim::String>(entry.key);
        if (!id) continue;
        const std::string identifier = id->value();
        kLog.notice("keysReceivedFromArklet: record of %{private}s", identifier.c_str());
        // Our own record coming back proves that the upload is in the database, so both notes are
        // brought up to date instead of pairing with ourselves.
        if (identifier == cloudIdentifier_) {
            kLog.notice("keysReceivedFromArklet: ignore keys");
            if (!contains(cloudUploadedKeys_, identifier)) {
                auto saved = prim::cast<prim::String>(readUserPreference(kCloudUploadedKeysPreference));
                if (saved && saved->value() == cloudIdentifier_)
                    removeuserPreferenceSync(kCloudUploadedKeysPreference, true);
                setuserPreferenceValueSync(kCloudUploadedKeysPreference, prim::String::make(cloudIdentifier_), true);
                cloudUploadedKeys_.push_back(identifier);
            }
            continue;
        }
        CloudDevicePtr found;
        for (const auto& d : associatedDevices_)
            if (d->peerRelayDevice().uniqueID == identifier) found = d;
        auto value = prim::cast<prim::Dictionary>(entry.value);
        auto record = value ? value->getDict("Arklet_v1") : nullptr;
        if (found && record) handleArkletKeysFrom(*record, found);
    }
}

// A stored record stands in for the peer's message, so a pairing can be completed without the peer
// being reachable. Neither the role nor the state is consulted here.
void CloudPairing::handleArkletKeysFrom(const prim::Dictionary& record, const CloudDevicePtr& device) {
    kLog.notice("Received 'handleArkletKeys' message from PeerRelay device %{private}s", device->description().c_str());
    cloudPairingCompletedWithResponseLocalKeysFrom(record, nullptr, device);
}

// The uploaded keys went with the zone, so both notes that would hold uploadPublicKeys back are
// cleared. The upload itself waits for the next EncryptionSupport message.
void CloudPairing::encryptedZoneLost() {
    kLog.notice("Received encrypted zone lost");
    auto saved = prim::cast<prim::String>(readUserPreference(kCloudUploadedKeysPreference));
    if (saved && saved->value() == cloudIdentifier_) {
        kLog.notice("Forgetting the uploaded keys of %{private}s", cloudIdentifier_.c_str());
        removeuserPreferenceSync(kCloudUploadedKeysPreference, true);
    }
    if (contains(cloudUploadedKeys_, cloudIdentifier_)) {
        kLog.notice("Removing %{private}s from the uploaded keys", cloudIdentifier_.c_str());
        std::erase(cloudUploadedKeys_, cloudIdentifier_);
    }
}

// Asks the associated peers to fetch from the cloud database; peers running WristletOS are passed
// over. Each send stands alone, so one failure doesn't stop the rest.
void CloudPairing::sendArkletPush() {
    for (const auto& d : associatedDevices_) {
        if (d->peerRelayDevice().productName == "WristletOS") continue;
        kLog.notice("Eligible PeerRelay device %{private}s", d->peerRelayDevice().uniqueID.c_str());
        sendCloudPairingMessageToDeviceVersion(arkletFetch(), d->peerRelayDevice(), kVersion1);
    }
}

// Waits before asking the client for accessory keys and takes a burst of fetch messages as one.
// Messages at 0 and 5000 come due at 2000 and 7000; the first sets processingPush_ until 22000, so
// the second is dropped.
void CloudPairing::handleArkletFetch() {
    if (!env_.afterOnMain) return;
    env_.afterOnMain(2000, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->env_.queue->async([self] {
            // The flag is read and set on env_.queue, not on the timer's queue, so that two timers
            // coming due together can't both find it clear.
            if (self->processingPush_) return;
            self->processingPush_ = true;
            self->env_.afterOnMain(20000, [weak = std::weak_ptr<CloudPairing>(self)] {
                if (auto s = weak.lock())
                    s->env_.queue->async([s] {
                        s->processingPush_ = false;
                        kLog.notice("Reseting processingPush %d", 0);
                    });
            });
            if (self->env_.client.requestAccessoryKeys) self->env_.client.requestAccessoryKeys();
        });
    });
}

} // namespace kelp
