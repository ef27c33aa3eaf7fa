// The companion link's bytes between the sync provider and the watch
// program: frames of a 4-byte big-endian length and a property list
// (binary or XML) of one dictionary. The watch sends {"request": name, ...},
// the provider {"event": name, ...}. Records travel as dictionaries of
// their fields; dates as seconds since 1970.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/banglemail/bangle_sync_provider.h"
#include "platform/primlib/values.h"

namespace tessel::banglemail::wire {

// Longer frames end the connection: nothing the watch sends comes near it.
inline constexpr uint32_t kMaxFrameBytes = 1u << 20;

// Writes one frame; false when the peer is gone.
bool writeFrame(int fd, const prim::Dictionary& message);
// Reads one frame's payload; none at end of stream, on an error or for a
// length of 0 or over kMaxFrameBytes.
std::optional<std::vector<uint8_t>> readFrame(int fd);
// The dictionary of a payload; null when it is not one.
prim::Ref<prim::Dictionary> decodePayload(std::span<const uint8_t> bytes);

prim::Ref<prim::Dictionary> encodeMessage(const BGMKMessage& message);
prim::Ref<prim::Dictionary> encodeMailbox(const BGMKMailbox& mailbox);
prim::Ref<prim::Dictionary> encodeAccount(const BGMKAccount& account);
prim::Ref<prim::Array> encodeMessages(const std::vector<BGMKMessage>& messages);
prim::Ref<prim::Array> encodeMailboxes(const std::vector<BGMKMailbox>& mailboxes);
prim::Ref<prim::Array> encodeStrings(const std::vector<std::string>& strings);
prim::Ref<prim::Dictionary> encodeMessagesContext(const BGMKMessagesContext& context);
prim::Ref<prim::Dictionary> encodeMessageContent(const BGMKMessageContent& content);

// Decoders answer none for a value of the wrong shape: a required field
// missing, or any field of the wrong type.
std::optional<BGMKMailbox> decodeMailbox(const prim::Value* value);
std::optional<std::vector<BGMKMailbox>> decodeMailboxes(const prim::Value* value);
std::optional<BGMKAccount> decodeAccount(const prim::Value* value);
std::optional<std::vector<std::string>> decodeStrings(const prim::Value* value);
std::optional<BGMKMessagesContext> decodeMessagesContext(const prim::Value* value);
std::optional<BGMKComposedMessage> decodeComposedMessage(const prim::Value* value);
std::optional<BGMKMailboxSelection> decodeMailboxSelection(const prim::Value* value);
std::optional<std::vector<BGMKWatchAccount>> decodeWatchAccounts(const prim::Value* value);
// Watch message id to status; statuses are non-negative integers.
std::optional<std::map<std::string, uint64_t>> decodeStatusUpdates(const prim::Value* value);

} // namespace tessel::banglemail::wire
