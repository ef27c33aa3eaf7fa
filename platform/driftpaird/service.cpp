/*
 * Answers each pairing request from an account held in memory and mirrored to a property list. The
 * constructor loads the two blobs; handle() then picks a branch by the message's name, changes the
 * state if the request is accepted, and returns the events and log lines for the caller to
 * deliver. save() rewrites the whole account after a change, while the zone is read from its file
 * each time it is needed. Nothing here takes a lock, so calls that change or read one Service must
 * not overlap.
 */
#include "platform/driftpaird/service.h"

#include <sys/stat.h>

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"

namespace tessel::driftpaird {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMasterKeyBlobKey = "MasterKeyBlob";
constexpr const char* kDeviceInfoBlobKey = "DeviceInfoBlob";

// Tells a key that is absent or holds no data (nullopt) from a stored blob, which is returned
// whatever its length or content.
std::optional<std::vector<uint8_t>> storedBlob(const prim::Dictionary& account, const char* key) {
    if (auto data = account.getData(key)) return data->vector();
    return std::nullopt;
}

// The blob under `key` of the message's arguments; none when the
// arguments or the value are missing or of another type.
hopwire::Ref<hopwire::Data> argumentBlob(const hopwire::Dictionary& message, const char* key) {
    auto args = message.getDictionary("kMsgArgs");
    return args ? args->get<hopwire::Data>(key) : nullptr;
}

// The first byte is the high one: 01 02 gives 0x0102, or 258. Fewer than two bytes count as 0.
uint16_t deviceCount(std::span<const uint8_t> blob) {
    return blob.size() < 2 ? 0 : static_cast<uint16_t>(blob[0] << 8 | blob[1]);
}

} // namespace

Service::Service(fs::path storePath, Settings settings, fs::path zonePath)
    : storePath_(std::move(storePath)),
      zonePath_(zonePath.empty() ? defaultZonePath() : std::move(zonePath)),
      settings_(settings) {
    auto read = prim::readPlistFile(storePath_);
    // A store that cannot be read leaves both blobs unset, the same as a new account. Blobs that
    // are read are not checked for form, so a planted malformed one is still there after a
    // restart.
    if (!read.ok()) return;
    if (auto account = prim::cast<prim::Dictionary>(read.value())) {
        masterKeyBlob_ = storedBlob(*account, kMasterKeyBlobKey);
        deviceInfoBlob_ = storedBlob(*account, kDeviceInfoBlobKey);
    }
}

fs::path Service::defaultStorePath() { return paths::resolve("Library/CloudPairing/Account.plist"); }

fs::path Service::defaultZonePath() { return paths::resolve("Library/CloudPairing/Zone.plist"); }

// Never returns null: a missing or unreadable file, or one whose root is not a dictionary, gives
// an empty dictionary. Changes to the result reach the file only through writeZone().
prim::Ref<prim::Dictionary> Service::readZone() const {
    auto read = prim::readPlistFile(zonePath_);
    auto zone = read.ok() ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
    return zone ? zone : prim::Dictionary::make();
}

bool Service::writeZone(const prim::Dictionary& zone) const {
    // Public key records, but the account's: the daemon's user only.
    const fs::path dir = zonePath_.parent_path();
    if (!paths::ensureDirectory(dir, 0700)) return false;
    auto bytes = prim::writePlist(zone, prim::PlistFormat::Binary);
    if (!bytes.ok()) return false;
    // The call's result tests true on failure, hence the negation.
    return !files::writeAtomically(zonePath_, bytes.value(), 0600, ".Zone.");
}

// Null arguments become an empty dictionary, so a receiver finds "kMsgArgs" in every event built
// here.
hopwire::Ref<hopwire::Dictionary> Service::event(const char* name, hopwire::Ref<hopwire::Dictionary> arguments) {
    auto message = hopwire::Dictionary::make();
    message->setString("kMsgId", name);
    message->set("kMsgArgs", arguments ? arguments : hopwire::Dictionary::make());
    return message;
}

hopwire::Ref<hopwire::Dictionary> Service::listenerForm(const hopwire::Dictionary& event) {
    const char* id = event.getString("kMsgId");
    if (!id) return nullptr;
    const std::string_view name = id;
    auto args = event.getDictionary("kMsgArgs");
    // A missing blob and an empty one count alike as no keys. For a new account, handle() sends
    // "MasterKeysAvailable" without a blob, and this turns it into "MasterKeysNotAvailable" with
    // an empty one.
    if (name == "MasterKeysAvailable" && !(args && args->getData("kMasterKeyBlob").size() > 0)) {
        auto missing = hopwire::Dictionary::make();
        missing->setData("kMasterKeyBlob", std::vector<uint8_t>{});
        return Service::event("MasterKeysNotAvailable", missing);
    }
    if (name == "MasterKeysAvailable" || name == "SignInStatusChanged" || name == "DeviceInfoAvailable" ||
        name == "DeviceInfoUploadStatus")
        return Service::event(id, args ? args : hopwire::Dictionary::make());
    return nullptr;
}

// The length must match the count exactly: {0, 0} is valid with 2 bytes, a count of 1 needs 154
// and a count of 2 needs 306. The largest count, 65535, gives 9961322 bytes, so the sum does not
// overflow.
bool Service::isDeviceInfoBlob(std::span<const uint8_t> blob) {
    return blob.size() >= 2 && blob.size() == 2 + kDeviceRecordSize * deviceCount(blob);
}

// Being signed out is reported before being offline when both hold. The text ends up as the reason
// in a "refused NAME REASON" line.
const char* Service::unavailable() const {
    if (!settings_.signedIn) return "signed-out";
    if (!settings_.online) return "offline";
    return nullptr;
}

// Writes both blobs each time, not just the changed one. An unset blob gets no key in the file,
// which is how planting "none" removes it for good. False means the directory, the encoding or the
// write failed.
bool Service::save() {
    // The account's keys: a directory and a file of the daemon's user only.
    const fs::path dir = storePath_.parent_path();
    if (!paths::ensureDirectory(dir, 0700)) return false;
    ::chmod(dir.c_str(), 0700);
    auto account = prim::Dictionary::make();
    if (masterKeyBlob_) account->set(kMasterKeyBlobKey, prim::Data::make(*masterKeyBlob_));
    if (deviceInfoBlob_) account->set(kDeviceInfoBlobKey, prim::Data::make(*deviceInfoBlob_));
    auto bytes = prim::writePlist(*account, prim::PlistFormat::Binary);
    if (!bytes.ok()) return false;
    return !files::writeAtomically(storePath_, bytes.value(), 0600, ".Account.");
}

// Each branch fills the Outcome and delivers nothing itself. In `return refuse(why), out` the
// comma operator runs the refusal first, so its line is already in `out` when that is returned.
Service::Outcome Service::handle(const hopwire::Dictionary& message) {
    Outcome out;
    const char* id = message.getString("kMsgId");
    // A message without an id is carried on as "(none)", matches no branch and ends as "ignored
    // (none)".
    const std::string name = id ? id : "(none)";
    out.lines.push_back("received " + name);
    auto refuse = [&](const char* why) { out.lines.push_back("refused " + name + " " + why); };
    // Keeps an event and its "sent" line together. Events put in `cloudPairing` do not pass
    // through here, so those branches add their own line.
    auto send = [&](const char* event, hopwire::Ref<hopwire::Dictionary> args) {
        out.events.push_back(Service::event(event, std::move(args)));
        out.lines.push_back(std::string("sent ") + event);
    };
    auto masterKeys = [&] {
        auto args = hopwire::Dictionary::make();
        // An account without keys answers without a blob: the asker makes them.
        if (masterKeyBlob_) args->setData("kMasterKeyBlob", *masterKeyBlob_);
        send("MasterKeysAvailable", args);
    };

    // This request and "Start" are answered without asking unavailable(), since they report the
    // very state that it would refuse on.
    if (name == "getSignInStatus") {
        send("SignInStatusChanged", hopwire::dict({{"kSignInStatus", settings_.signedIn}}));
    } else if (name == "Start") {
        out.lines.push_back("started");
        send("OnlineStatusChanged", hopwire::dict({{"kOnlineStatus", settings_.online}}));
    } else if (name == "getMasterKey") {
        if (const char* why = unavailable()) return refuse(why), out;
        masterKeys();
    } else if (name == "writeMasterKey") {
        if (const char* why = unavailable()) return refuse(why), out;
        auto blob = argumentBlob(message, "kMasterKeyBlob");
        // The order matters: the pointer is tested before the size, and the size before the first
        // byte is read.
        if (!blob || blob->size() != kMasterKeyBlobSize || blob->bytes()[0] != 2) return refuse("malformed"), out;
        // Kept so that a failed save() can be undone; memory then still agrees with what was last
        // stored, and the next getMasterKey does not hand out keys that were refused.
        auto was = masterKeyBlob_;
        masterKeyBlob_.emplace(blob->bytes().begin(), blob->bytes().end());
        if (!save()) {
            masterKeyBlob_ = std::move(was);
            return refuse("store"), out;
        }
        out.lines.push_back("stored master keys");
        masterKeys();
    } else if (name == "getAccessoryKey") {
        if (const char* why = unavailable()) return refuse(why), out;
        auto args = hopwire::Dictionary::make();
        // With nothing stored the answer is {0, 0}, a valid blob with no records, whereas missing
        // master keys are answered by leaving the blob out.
        args->setData("kDeviceInfoBlob", deviceInfoBlob_ ? *deviceInfoBlob_ : std::vector<uint8_t>{0, 0});
        send("DeviceInfoAvailable", args);
    } else if (name == "writeAccessoryKey" || name == "deleteAllAccessories") {
        // Both names replace the whole device blob. A deletion must carry a valid blob of exactly
        // 2 bytes, which can only be {0, 0}, and that blob is what stays stored.
        const bool deleteAll = name == "deleteAllAccessories";
        // Stays false on each refusal. This branch does not return early as the others do, so that
        // a refused upload still gets its "DeviceInfoUploadStatus" with false.
        bool stored = false;
        if (const char* why = unavailable()) {
            refuse(why);
        } else if (auto blob = argumentBlob(message, "kDeviceInfoBlob");
                   !blob || !isDeviceInfoBlob(blob->bytes()) || (deleteAll && blob->size() != 2)) {
            refuse("malformed");
        } else {
            // The old blob comes back if save() fails, as for the master keys.
            auto was = deviceInfoBlob_;
            deviceInfoBlob_.emplace(blob->bytes().begin(), blob->bytes().end());
            stored = save();
            if (!stored) {
                deviceInfoBlob_ = std::move(was);
                refuse("store");
            } else {
                out.lines.push_back("stored devices " + std::to_string(deviceCount(*deviceInfoBlob_)));
            }
        }
        // Only an upload is answered with its outcome.
        if (!deleteAll) send("DeviceInfoUploadStatus", hopwire::dict({{"kUploadStatus", stored}}));
    } else if (name == "checkSecurityLevel") {
        // The zone is protected end to end while the account can reach it.
        out.cloudPairing.push_back(
            event("EncryptionSupport", hopwire::dict({{"kEncryptionSupport", unavailable() == nullptr}})));
        out.lines.push_back("sent EncryptionSupport");
    } else if (name == "uploadPeerRelayKeys") {
        if (const char* why = unavailable()) return refuse(why), out;
        auto args = message.getDictionary("kMsgArgs");
        // The records are converted to property list values because they are merged into the
        // zone's dictionary and written with it. A missing or differently typed value leaves this
        // null.
        auto records = args ? prim::cast<prim::Dictionary>(hopwire::toPrim(args->get("uploadPeerRelayKeys"))) : nullptr;
        const char* owner = args ? args->getString("uuidHash") : nullptr;
        // An upload needs at least one record and a non-empty "uuidHash", which is sent back below
        // to confirm it.
        bool wellFormed = records && owner && *owner && !records->empty();
        // One entry without a string key, or whose value is not a dictionary with an "Arklet_v1"
        // dictionary inside, refuses the whole upload before the zone is touched.
        if (wellFormed)
            for (const auto& entry : *records)
                wellFormed &= prim::cast<prim::String>(entry.key) && prim::cast<prim::Dictionary>(entry.value) &&
                              prim::cast<prim::Dictionary>(entry.value)->getDict("Arklet_v1");
        if (!wellFormed) return refuse("malformed"), out;
        auto zone = readZone();
        // Merges by key: a record with the same key is replaced and the others stay. The count
        // logged below is the whole zone's, so 2 stored records and an upload of 2 that shares one
        // key give 3.
        for (const auto& entry : *records) zone->set(entry.key, entry.value);
        if (!writeZone(*zone)) return refuse("store"), out;
        out.lines.push_back("stored public keys " + std::to_string(zone->size()));
        out.cloudPairing.push_back(event("uuidUploaded", hopwire::dict({{"uuidUploaded", owner}})));
        out.lines.push_back("sent uuidUploaded");
    } else if (name == "checkIn" || name == "readSecuredAccessoryZone") {
        if (const char* why = unavailable()) return refuse(why), out;
        auto zone = readZone();
        // An empty zone is not a refusal: no event goes out, and "received NAME" is the only line.
        if (zone->empty()) return out;
        auto args = hopwire::Dictionary::make();
        args->set("keysReceivedFromArklet", hopwire::fromPrim(zone));
        out.cloudPairing.push_back(event("keysReceivedFromArklet", args));
        out.lines.push_back("sent keysReceivedFromArklet " + std::to_string(zone->size()));
    } else {
        out.lines.push_back("ignored " + name);
    }
    return out;
}

// Changes memory only: save() does not write the settings, so a restarted daemon begins with those
// it is given. The returned event is the caller's to deliver.
hopwire::Ref<hopwire::Dictionary> Service::setSignedIn(bool signedIn) {
    settings_.signedIn = signedIn;
    return event("SignInStatusChanged", hopwire::dict({{"kSignInStatus", signedIn}}));
}

hopwire::Ref<hopwire::Dictionary> Service::setOnline(bool online) {
    settings_.online = online;
    return event("OnlineStatusChanged", hopwire::dict({{"kOnlineStatus", online}}));
}

// Memory changes before the file is written, so later requests are answered with the planted blob
// even when this returns false. An empty optional makes save() drop the key.
bool Service::plantMasterKeyBlob(std::optional<std::vector<uint8_t>> blob) {
    masterKeyBlob_ = std::move(blob);
    return save();
}

bool Service::plantDeviceInfoBlob(std::optional<std::vector<uint8_t>> blob) {
    deviceInfoBlob_ = std::move(blob);
    return save();
}

} // namespace tessel::driftpaird
