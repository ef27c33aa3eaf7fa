#include "bluetooth/server/services/agents/avrcp_agent.h"

#include <cmath>
#include <cstdio>

#include "bluetooth/server/core/work_queue.h"
#include "platform/log/log.h"

namespace kelp {

namespace hw = tessel::hopwire;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.AVRCP");

// A double of the service truncated to 32 bits; what no uint32 holds (or no
// number at all) reads as 0 rather than as undefined behaviour.
uint32_t truncatedDouble(const hw::Dictionary& d, const char* key) {
    double v = d.getDouble(key);
    if (!d.get<hw::Double>(key)) v = static_cast<double>(AVRCPIntegerValue(d, key));
    if (!std::isfinite(v) || v < 0 || v >= 4294967296.0) return 0;
    return static_cast<uint32_t>(v);
}

std::string stringOf(const hw::Dictionary& d, const char* key) {
    const char* s = d.getString(key);
    return s != nullptr ? s : "";
}

hw::Ref<hw::Array> idArray(const std::vector<uint32_t>& ids) {
    auto array = hw::Array::make();
    for (uint32_t id : ids) array->append(static_cast<int64_t>(id));
    return array;
}

} // namespace

int64_t AVRCPServiceCommand(int32_t commandId) {
    switch (commandId) {
    case kAVRCPCommandPlay:
        return 0;
    case kAVRCPCommandPause:
    case kAVRCPCommandStop: // the service has no stop: it pauses
        return 1;
    case kAVRCPCommandPrevious:
        return 5;
    case kAVRCPCommandNext:
        return 4;
    case kAVRCPCommandFastForwardPressed:
        return 8;
    case kAVRCPCommandFastForwardReleased:
        return 9;
    case kAVRCPCommandRewindPressed:
        return 10;
    case kAVRCPCommandRewindReleased:
        return 11;
    default:
        return -1;
    }
}

uint32_t AVRCPRepeatFromService(int64_t mode) {
    switch (mode) {
    case 2:
        return 2;
    case 3:
        return 3;
    default:
        return 1;
    }
}

uint32_t AVRCPShuffleFromService(int64_t mode) {
    switch (mode) {
    case 2:
        return 3;
    case 3:
        return 2;
    default:
        return 1;
    }
}

int64_t AVRCPRepeatToService(uint32_t repeat) { return repeat >= 1 && repeat <= 3 ? int64_t(repeat) : -1; }

int64_t AVRCPShuffleToService(uint32_t shuffle) {
    if (shuffle == 1) return 1;
    if (shuffle == 2) return 3;
    return -1;
}

AVRCPReply AVRCPReadReply(const char* name, const hw::Ref<hw::Object>& reply) {
    AVRCPReply out;
    if (auto error = tessel::prim::cast<hw::Error>(reply)) {
        kLog.error("Hopwire error for message %{public}s: %{public}s", name, error->description().c_str());
        return out;
    }
    auto d = tessel::prim::cast<hw::Dictionary>(reply);
    if (!d) {
        kLog.error("Hopwire error for message %{public}s: %{public}s", name, "reply is not a dictionary");
        return out;
    }
    out.status = static_cast<uint8_t>(AVRCPIntegerValue(*d, "kMsgStatus"));
    if (out.status == kAVRCPStatusSuccess) out.args = d->getDictionary("kMsgArgs");
    return out;
}

// What the reply handlers share with the agent: they may run after the
// agent has gone (a cancelled connection fails what is outstanding).
struct AVRCPAgent::Shared {
    // Read and cleared on the media queue only.
    AVRCPAgentListener* listener;
};

AVRCPAgent* AVRCPAgent::create(AVRCPAgentListener* listener, const std::string& serviceName) {
    return new AVRCPAgent(listener, serviceName);
}

AVRCPAgent::AVRCPAgent(AVRCPAgentListener* listener, const std::string& serviceName)
    : shared_(std::make_shared<Shared>(Shared{listener})), connection_(GetMediaQueue()->queue(), this, serviceName) {
    connection_.resume();
}

AVRCPAgent::~AVRCPAgent() = default;

void AVRCPAgent::shutdown() {
    // Cleared on the media queue, so no listener call or registration
    // answer is under way or starts once this returns.
    auto shared = shared_;
    if (GetMediaQueue()->isCurrent())
        shared->listener = nullptr;
    else
        GetMediaQueue()->sync([shared] { shared->listener = nullptr; });
    connection_.cancel([this] { delete this; });
}

void AVRCPAgent::sendRequest(const char* name, const hw::Ref<hw::Dictionary>& args,
                             std::function<void(const AVRCPReply&)> handler) {
    std::string id = name;
    connection_.sendMessage(name, args, [id, handler = std::move(handler)](const hw::Ref<hw::Object>& reply) {
        AVRCPReply read = AVRCPReadReply(id.c_str(), reply);
        if (handler) handler(read);
    });
}

void AVRCPAgent::sendRegistration(const char* name,
                                  std::function<void(AVRCPAgentListener*, const AVRCPReply&)> handler) {
    auto shared = shared_;
    sendRequest(name, nullptr, [shared, handler = std::move(handler)](const AVRCPReply& reply) {
        if (shared->listener != nullptr) handler(shared->listener, reply);
    });
}

void AVRCPAgent::sendCommand(const uint8_t* address, int32_t commandId) {
    const int64_t command = AVRCPServiceCommand(commandId);
    if (command < 0) return;
    char source[18] = "";
    if (address != nullptr)
        std::snprintf(source, sizeof source, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2],
                      address[3], address[4], address[5]);
    auto args = hw::Dictionary::make();
    args->setInt64("kCommand", command);
    args->setString("kSource", source);
    sendRequest("SendCommand", args, nullptr);
}

void AVRCPAgent::getSettings(SettingsCompletion completion) {
    sendRequest("GetSettings", nullptr, [completion = std::move(completion)](const AVRCPReply& reply) {
        uint32_t repeat = 1, shuffle = 1;
        if (reply.args) {
            repeat = AVRCPRepeatFromService(AVRCPIntegerValue(*reply.args, "kRepeatMode"));
            shuffle = AVRCPShuffleFromService(AVRCPIntegerValue(*reply.args, "kShuffleMode"));
        }
        if (completion) completion(reply.status == kAVRCPStatusSuccess, repeat, shuffle);
    });
}

void AVRCPAgent::getElementAttributes(ElementAttributesCompletion completion) {
    sendRequest("GetElementAttributes", nullptr, [completion = std::move(completion)](const AVRCPReply& reply) {
        AVRCPElementAttributes attributes;
        if (const auto& a = reply.args) {
            attributes.title = stringOf(*a, "kTitle");
            attributes.album = stringOf(*a, "kAlbum");
            attributes.artist = stringOf(*a, "kArtist");
            attributes.genre = stringOf(*a, "kGenre");
            attributes.queueIndex = static_cast<int32_t>(AVRCPIntegerValue(*a, "kQueueIndex"));
            attributes.queueCount = static_cast<int32_t>(AVRCPIntegerValue(*a, "kQueueCount"));
            attributes.duration = truncatedDouble(*a, "kDuration");
        }
        if (completion) completion(reply.status == kAVRCPStatusSuccess, attributes);
    });
}

void AVRCPAgent::getPlayStatus(PlayStatusCompletion completion) {
    sendRequest("GetPlayStatus", nullptr, [completion = std::move(completion)](const AVRCPReply& reply) {
        uint32_t duration = 0, position = 0;
        int64_t state = 0;
        if (const auto& a = reply.args) {
            duration = truncatedDouble(*a, "kTrackDuration");
            position = truncatedDouble(*a, "kTrackPosition");
            state = AVRCPIntegerValue(*a, "kPlaybackState");
        }
        if (completion) completion(reply.status == kAVRCPStatusSuccess, duration, position, state);
    });
}

void AVRCPAgent::setSettings(uint32_t repeat, uint32_t shuffle) {
    const int64_t repeatMode = AVRCPRepeatToService(repeat);
    const int64_t shuffleMode = AVRCPShuffleToService(shuffle);
    if (repeatMode < 0 && shuffleMode < 0) return;
    auto args = hw::Dictionary::make();
    args->setInt64("kRepeatMode", repeatMode);
    args->setInt64("kShuffleMode", shuffleMode);
    sendRequest("SetSettings", args, nullptr);
}

void AVRCPAgent::registerForPlaybackStateChanges(void* device, void* context) {
    sendRegistration("RegisterForPlaybackStateChanges", [device, context](AVRCPAgentListener* l, const AVRCPReply& r) {
        l->playbackStatusChanged(r.args ? AVRCPIntegerValue(*r.args, "kPlaybackState") : 0, false, device, context);
    });
}

void AVRCPAgent::registerForTrackChanges(void* device, void* context) {
    sendRegistration("RegisterForTrackChanges", [device, context](AVRCPAgentListener* l, const AVRCPReply& r) {
        // No track known: every bit set.
        uint64_t uid = ~uint64_t{0};
        if (r.status == kAVRCPStatusSuccess) uid = r.args ? static_cast<uint64_t>(AVRCPIntegerValue(*r.args, "kUid")) : 0;
        l->trackChanged(uid, false, device, context);
    });
}

void AVRCPAgent::registerForSettingsChanges(void* device, void* context) {
    sendRegistration("RegisterForSettingsChanges", [device, context](AVRCPAgentListener* l, const AVRCPReply& r) {
        uint32_t repeat = 1, shuffle = 1;
        if (r.args) {
            repeat = AVRCPRepeatFromService(AVRCPIntegerValue(*r.args, "kRepeatMode"));
            shuffle = AVRCPShuffleFromService(AVRCPIntegerValue(*r.args, "kShuffleMode"));
        }
        l->playerSettingsChanged(repeat, shuffle, false, device, context);
    });
}

void AVRCPAgent::registerForNowPlayingContentChanges(void* device, void* context) {
    sendRegistration("RegisterForChanges", [device, context](AVRCPAgentListener* l, const AVRCPReply&) {
        l->nowPlayingContentChanged(false, device, context);
    });
}

void AVRCPAgent::registerForAvailablePlayersChanges(void* device, void* context) {
    sendRegistration("RegisterForChanges", [device, context](AVRCPAgentListener* l, const AVRCPReply&) {
        l->availablePlayersChanged(false, device, context);
    });
}

void AVRCPAgent::registerForAddressedPlayerChanges(void* device, void* context) {
    sendRegistration("RegisterForPlayerChanges", [device, context](AVRCPAgentListener* l, const AVRCPReply& r) {
        uint16_t player = 1;
        if (r.status == kAVRCPStatusSuccess)
            player = r.args ? static_cast<uint16_t>(AVRCPIntegerValue(*r.args, "kPlayerId")) : 0;
        l->addressedPlayerChanged(player, 0, false, device, context);
    });
}

void AVRCPAgent::registerForUIDsChanges(void* device, void* context) {
    sendRegistration("RegisterForChanges", [device, context](AVRCPAgentListener* l, const AVRCPReply&) {
        l->uidsChanged(0, false, device, context);
    });
}

void AVRCPAgent::setAddressedPlayer(uint16_t playerId, StatusCompletion completion) {
    auto args = hw::Dictionary::make();
    args->setInt64("kPlayerId", playerId);
    sendRequest("SetAddressedPlayer", args, [completion = std::move(completion)](const AVRCPReply& reply) {
        if (completion) completion(reply.status);
    });
}

void AVRCPAgent::setBrowsedPlayer(uint16_t playerId, BrowsedPlayerCompletion completion) {
    auto args = hw::Dictionary::make();
    args->setInt64("kPlayerId", playerId);
    sendRequest("SetBrowsedPlayer", args, [completion = std::move(completion)](const AVRCPReply& reply) {
        std::vector<std::string> folders;
        uint32_t count = 0;
        if (const auto& a = reply.args) {
            if (auto list = a->getArray("kFolders"))
                for (size_t i = 0; i < list->count(); ++i)
                    if (const char* s = list->getString(i)) folders.emplace_back(s);
            count = static_cast<uint32_t>(AVRCPIntegerValue(*a, "kNumItems"));
        }
        if (completion) completion(reply.status, 0, count, folders);
    });
}

void AVRCPAgent::changePath(uint16_t uidCounter, bool up, uint64_t uid, ItemCountCompletion completion) {
    auto args = hw::Dictionary::make();
    args->setInt64("kUidCounter", uidCounter);
    args->setBool("kDotDot", up);
    args->setInt64("kUid", static_cast<int64_t>(uid));
    sendRequest("ChangePath", args, [completion = std::move(completion)](const AVRCPReply& reply) {
        const uint32_t count = reply.args ? static_cast<uint32_t>(AVRCPIntegerValue(*reply.args, "kNumItems")) : 0;
        if (completion) completion(reply.status, count);
    });
}

void AVRCPAgent::getFolderItems(uint8_t scope, uint32_t startItem, uint32_t endItem,
                                const std::vector<uint32_t>& attributeIds, FolderItemsCompletion completion) {
    auto args = hw::Dictionary::make();
    args->setInt64("kScope", scope);
    args->setInt64("kStartItem", startItem);
    args->setInt64("kEndItem", endItem);
    if (!attributeIds.empty()) args->set("kAttributeIDs", idArray(attributeIds));
    sendRequest("GetFolderItems", args, [scope, completion = std::move(completion)](const AVRCPReply& reply) {
        AVRCPMediaItems items;
        if (reply.args) items = mediaItemsFromArray(reply.args->getArray("kItems"), scope);
        if (completion) completion(reply.status, 0, items);
    });
}

void AVRCPAgent::getItemAttributes(uint8_t scope, uint64_t uid, uint16_t uidCounter,
                                   const std::vector<uint32_t>& attributeIds, ItemAttributesCompletion completion) {
    auto args = hw::Dictionary::make();
    args->setInt64("kScope", scope);
    args->setInt64("kUid", static_cast<int64_t>(uid));
    args->setInt64("kUidCounter", uidCounter);
    args->set("kAttributeIDs", idArray(attributeIds));
    sendRequest("GetItemAttributes", args, [completion = std::move(completion)](const AVRCPReply& reply) {
        const auto values = parseAttributeValues(reply.args);
        if (completion) completion(reply.status, values);
    });
}

void AVRCPAgent::search(const std::string& text, SearchCompletion completion) {
    auto args = hw::Dictionary::make();
    args->setString("kSearchString", text);
    sendRequest("Search", args, [completion = std::move(completion)](const AVRCPReply& reply) {
        const uint32_t count = reply.args ? static_cast<uint32_t>(AVRCPIntegerValue(*reply.args, "kNumItems")) : 0;
        if (completion) completion(reply.status, 0, count);
    });
}

void AVRCPAgent::playItem(uint8_t scope, uint64_t uid, uint16_t uidCounter, StatusCompletion completion) {
    auto args = hw::Dictionary::make();
    args->setInt64("kScope", scope);
    args->setInt64("kUid", static_cast<int64_t>(uid));
    args->setInt64("kUidCounter", uidCounter);
    sendRequest("PlayItem", args, [completion = std::move(completion)](const AVRCPReply& reply) {
        if (completion) completion(reply.status);
    });
}

void AVRCPAgent::messageReceived(const char* name, const hw::Ref<hw::Object>& arguments) {
    AVRCPAgentListener* l = shared_->listener;
    if (l == nullptr || name == nullptr) return;
    auto args = tessel::prim::cast<hw::Dictionary>(arguments);
    if (!args) args = hw::Dictionary::make(); // missing integers read as 0
    const std::string event = name;
    if (event == "PlaybackStateDidChange") {
        l->playbackStatusChanged(AVRCPIntegerValue(*args, "kPlaybackState"), true, nullptr, nullptr);
    } else if (event == "TrackDidChange") {
        l->trackChanged(static_cast<uint64_t>(AVRCPIntegerValue(*args, "kUid")), true, nullptr, nullptr);
    } else if (event == "SettingsDidChange") {
        l->playerSettingsChanged(AVRCPRepeatFromService(AVRCPIntegerValue(*args, "kRepeatMode")),
                                 AVRCPShuffleFromService(AVRCPIntegerValue(*args, "kShuffleMode")), true, nullptr,
                                 nullptr);
    } else if (event == "PlaybackQueueDidChange") {
        l->nowPlayingContentChanged(true, nullptr, nullptr);
    } else if (event == "PlayerDidChange") {
        const auto player = static_cast<uint16_t>(AVRCPIntegerValue(*args, "kPlayerId"));
        l->availablePlayersChanged(true, nullptr, nullptr);
        l->addressedPlayerChanged(player, 0, true, nullptr, nullptr);
    } else if (event == "LibraryDidChange") {
        l->uidsChanged(0, true, nullptr, nullptr);
    } else {
        kLog.debug("AVRCP agent: ignoring event '%{public}s'", name);
    }
}

void AVRCPAgent::connectionInterrupted() {
    if (AVRCPAgentListener* l = shared_->listener) l->uidsChanged(0, true, nullptr, nullptr);
    sendRequest("RegisterForChanges", nullptr, nullptr);
}

} // namespace kelp
