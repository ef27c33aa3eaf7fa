// Companion-link service exchange: which services of the two sides get a
// pipe (SERVICES, COMMON, ADDED), their removal (REMOVED, REMOVE_CONFIRM),
// the matching rules, the resumption once a link is encrypted, and the purge
// of unpublished services.
#include <cstring>

#include "bluetooth/stack/companion/zb_cl_internal.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/security/security.h"

namespace {

// The declared lengths must be equal in full, while the bytes are compared up to BT_CL_MAX_NAME.
// Two longer names of equal length that share their first BT_CL_MAX_NAME bytes therefore count as
// the same. A null pointer on either side gives false, even when both lengths are 0.
bool nameEquals(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
    if (aLength != bLength) return false;
    const uint32_t n = aLength < BT_CL_MAX_NAME ? aLength : BT_CL_MAX_NAME;
    return a != nullptr && b != nullptr && std::memcmp(a, b, n) == 0;
}

// Stores at most BT_CL_MAX_NAME bytes but keeps the length as it was announced, which is what
// nameEquals needs to tell a cut name from a shorter one. The memset clears what a previous,
// longer name could leave behind the new one. The stored name has no guaranteed terminator, so it
// has to be read together with a capped length.
void fillName(BT_CL_Channel* entry, const uint8_t* name, uint32_t length) {
    std::memset(entry->name, 0, sizeof entry->name);
    std::memcpy(entry->name, name, length < BT_CL_MAX_NAME ? length : BT_CL_MAX_NAME);
    entry->nameLength = length;
}

// Pairing is looked up by LE address, so a connection that is not LE is answered with false before
// that address is asked for.
bool linkPairing(ZB_HCI_CONNECTION* connection) {
    if (!ZB_HCI_IsLeConnection(connection)) return false;
    return LE_SMP_IsPairing(ZB_HCI_LeConnectionAddr(connection));
}

// A failed start is logged and not reported to the caller. Entries marked pendingEncryption keep
// their mark, so a later encryption or pairing event can still resume them.
void askToPair(ZB_HCI_CONNECTION* connection) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "CL Asking to pair");
    const ZB_STATUS status = LE_SMP_StartPairing(connection, 1);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CL, status, "CL pairing request failed %!", unsigned(status));
}

bool peerLacksBase(const BT_CL_Peer* peer) { return (peer->supportedFeatures & BT_CL_FEATURE_BASE) == 0; }

// Grows a peer's channel table by `extra` zeroed entries; false without memory.
bool growChannels(BT_CL_Peer* peer, uint32_t extra) {
    // channelCount is left alone: the caller fills the new slots first and raises the count
    // afterwards. The table moves to a new block, so any BT_CL_Channel pointer taken before the
    // call dangles after a success. On failure the old table and its entries stay as they were.
    const uint32_t total = peer->channelCount + extra;
    // A total of 0 still allocates one entry, so that a null result can only mean that memory ran
    // out.
    auto* table = static_cast<BT_CL_Channel*>(ZB_Calloc(sizeof(BT_CL_Channel) * (total == 0 ? 1 : total)));
    if (table == nullptr) return false;
    if (peer->channels != nullptr && peer->channelCount != 0)
        std::memcpy(table, peer->channels, sizeof(BT_CL_Channel) * peer->channelCount);
    ZB_Free(peer->channels);
    peer->channels = table;
    return true;
}

// Takes the name separately because the callers have freed service.name by the time they get here.
// The service passed in must be a copy too, as its slot in g_cl.services has already been reused
// or cleared.
void callUnregistered(const BT_CL_LocalService& service, const uint8_t* name, uint8_t length) {
    if (service.callbacks.unregistered != nullptr) service.callbacks.unregistered(name, length, service.serviceType);
}

} // namespace

// Roles have to complement each other: a client fits a server and the reverse, while peer-to-peer
// fits its own kind. The relation is symmetric, so the argument order does not matter, and an
// unknown type value fits nothing, not even itself.
bool BT_CL_TypesFit(uint32_t a, uint32_t b) {
    if (a == BT_CL_SERVICE_CLIENT) return b == BT_CL_SERVICE_SERVER;
    if (a == BT_CL_SERVICE_SERVER) return b == BT_CL_SERVICE_CLIENT;
    if (a == BT_CL_SERVICE_PEER_TO_PEER) return b == BT_CL_SERVICE_PEER_TO_PEER;
    return false;
}

// Fills the gap with the last entry, so the order of the table changes and the same index may hold
// another channel afterwards. With 4 entries, removing index 1 moves entry 3 to slot 1 and clears
// slot 3. The pipe is not released here: call BT_CL_FreePipeChannel first, while the entry still
// holds its data.
void BT_CL_RemoveChannelAt(BT_CL_Peer* peer, uint32_t index) {
    if (peer == nullptr || index >= peer->channelCount) return;
    --peer->channelCount;
    peer->channels[index] = peer->channels[peer->channelCount];
    std::memset(&peer->channels[peer->channelCount], 0, sizeof(BT_CL_Channel));
}

// Same swap with the last element as for channels, so service indexes and references into
// g_cl.services must not be kept across this call. The name buffer is not freed here; the caller
// frees it and keeps its own copy of whatever it still needs.
void BT_CL_RemoveServiceAt(uint32_t index) {
    if (index >= g_cl.serviceCount) return;
    --g_cl.serviceCount;
    g_cl.services[index] = g_cl.services[g_cl.serviceCount];
    std::memset(&g_cl.services[g_cl.serviceCount], 0, sizeof(BT_CL_LocalService));
}

// ---- Matching ---------------------------------------------------------------------------------

bool BT_CL_MatchOwnService(const BT_CL_Channel* channel, uint32_t serviceIndex) {
    // For entries a master holds: BT_CL_ReceiveCommon fills them from the local service, so the
    // types must be equal rather than complementary.
    if (channel == nullptr || serviceIndex >= g_cl.serviceCount) return false;
    const BT_CL_LocalService& s = g_cl.services[serviceIndex];
    return channel->serviceType == s.serviceType && nameEquals(channel->name, channel->nameLength, s.name, s.nameLength);
}

// For entries a slave holds: they carry the type the remote side announced, so it must complement
// the local one. Both sides must also agree on ERTM, whereas a difference in useFcs does not
// prevent a match.
bool BT_CL_MatchPeerService(const BT_CL_Channel* channel, uint32_t serviceIndex) {
    if (channel == nullptr || serviceIndex >= g_cl.serviceCount) return false;
    const BT_CL_LocalService& s = g_cl.services[serviceIndex];
    return channel->nameLength == s.nameLength && channel->useErtm == s.useErtm &&
           BT_CL_TypesFit(channel->serviceType, s.serviceType) &&
           nameEquals(channel->name, channel->nameLength, s.name, s.nameLength);
}

// Works like the slave-side match but takes the name and type directly, without a service index,
// and leaves the ERTM setting out of the comparison.
bool BT_CL_MatchRemoteService(const BT_CL_Channel* channel, const uint8_t* name, uint32_t nameLength,
                              uint32_t serviceType) {
    return channel != nullptr && BT_CL_TypesFit(channel->serviceType, serviceType) &&
           nameEquals(channel->name, channel->nameLength, name, nameLength);
}

// ---- SERVICES -------------------------------------------------------------------------------------

void BT_CL_SendServices(ZB_HCI_CONNECTION* connection) {
    // Runs over the services twice with the same filter: first to count and log what may be sent,
    // then to build the message. Services that need encryption are held back on a plain link and
    // announced later by BT_CL_ResumeEncryptedServices.
    const bool encrypted = BT_CL_IsEncrypted(connection);
    uint32_t published = 0;
    char text[BT_CL_MAX_NAME + 1];
    for (uint32_t i = 0; i < g_cl.serviceCount; ++i) {
        const BT_CL_LocalService& s = g_cl.services[i];
        const bool send = s.unpublishing == 0 && (s.requiresEncryption == 0 || encrypted);
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "%s service %s requiresEncryption=%d unpublishing=%d",
                    send ? "Sending" : "Skipping", BT_CL_NameText(s.name, s.nameLength, text),
                    int(s.requiresEncryption), int(s.unpublishing));
        if (send) ++published;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending %d out of total %d registered services to %p", int(published),
                int(g_cl.serviceCount), static_cast<void*>(connection));
    if (published == 0) return;
    // The payload length is one byte: the services that do not fit in it
    // follow as ADDED, which the slave appends (a second SERVICES would
    // replace the first).
    constexpr size_t kMaxPayload = 0xFF;
    uint8_t pdu[2 + kMaxPayload];
    pdu[0] = BT_CL_OP_SERVICES;
    // Bytes 0 to 2 are the opcode, the payload length and the service count; the last two are
    // known only after the loop, so entries start at offset 3.
    size_t at = 3;
    uint8_t carried = 0;
    uint32_t overflow[BT_CL_MAX_SERVICES];
    uint32_t overflowCount = 0;
    for (uint32_t i = 0; i < g_cl.serviceCount; ++i) {
        const BT_CL_LocalService& s = g_cl.services[i];
        if (s.unpublishing != 0 || (s.requiresEncryption != 0 && !encrypted)) continue;
        // An entry takes 6 + nameLength bytes, and the 2 header bytes do not count towards the
        // payload. With 20-byte names each entry takes 26 bytes: after nine of them at is 237, and
        // a tenth would give 237 + 26 - 2 = 261, above 255, so it goes to overflow. The loop
        // carries on because a later, shorter name may still fit.
        if (at + 6 + s.nameLength - 2 > kMaxPayload) {
            overflow[overflowCount++] = i;
            continue;
        }
        // The entry length leaves out its own byte: id (2), type (1), name length (1), name and
        // flags (1) make nameLength + 5.
        pdu[at] = uint8_t(s.nameLength + 5);
        BT_CL_PutU16(pdu + at + 1, s.serviceId);
        pdu[at + 3] = uint8_t(s.serviceType);
        pdu[at + 4] = s.nameLength;
        std::memcpy(pdu + at + 5, s.name, s.nameLength);
        // Bit 0 of the flags is ERTM and bit 1 is FCS, so a service using both sends 3. The
        // receiving functions take the byte apart the same way.
        pdu[at + 5 + s.nameLength] = uint8_t((s.useErtm != 0 ? 1 : 0) | (s.useFcs != 0 ? 2 : 0));
        at += 6 + s.nameLength;
        ++carried;
    }
    pdu[1] = uint8_t(at - 2);
    pdu[2] = carried;
    // The message moves from the stack to a heap block of its exact size. Throughout this code,
    // blocks from ZB_Malloc go to BT_CL_SendPdu with 1 as the last argument and are not freed
    // here, while stack arrays go with 0.
    auto* owned = static_cast<uint8_t*>(ZB_Malloc(at));
    if (owned == nullptr) return;
    std::memcpy(owned, pdu, at);
    BT_CL_SendPdu(connection, owned, uint16_t(at), 1);
    for (uint32_t k = 0; k < overflowCount; ++k) {
        const BT_CL_LocalService& s = g_cl.services[overflow[k]];
        BT_CL_SendServiceAdded(connection, s.serviceId, s.name, s.nameLength, s.serviceType, overflow[k]);
    }
}

// Rebuilds the peer's channel table from the announcement, matches each entry against the local
// services and answers with COMMON for those that can be used now. Matches that need encryption on
// a plain link are marked pendingEncryption and left out of the answer until
// BT_CL_ResumeEncryptedServices runs.
void BT_CL_ReceiveServices(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length) {
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) return;
    // Set before the length check, so a peer that announces nothing still becomes active.
    peer->active = 1;
    if (length < 4) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "No services from remote peer.");
        return;
    }
    uint32_t count = payload[0];
    if (count > BT_CL_MAX_SERVICES) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Too many services, capping to %d", int(BT_CL_MAX_SERVICES));
        count = BT_CL_MAX_SERVICES;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Received %d remote services from the remote master %p !", int(count),
                static_cast<void*>(connection));
    // A new announcement replaces what the peer announced before; the pipes of
    // the old entries go with them.
    for (uint32_t i = 0; i < peer->channelCount; ++i) BT_CL_FreePipeChannel(&peer->channels[i]);
    ZB_Free(peer->channels);
    peer->channels = nullptr;
    peer->channelCount = 0;
    auto* table = static_cast<BT_CL_Channel*>(ZB_Calloc(sizeof(BT_CL_Channel) * (count == 0 ? 1 : count)));
    auto* ids = static_cast<uint16_t*>(ZB_Calloc(sizeof(uint16_t) * (count == 0 ? 1 : count)));
    // ZB_Free is called on both because either one may have been allocated. The old table is
    // already gone at this point, so the peer is removed altogether rather than kept without its
    // services.
    if (table == nullptr || ids == nullptr) {
        ZB_Free(table);
        ZB_Free(ids);
        BT_CL_RemovePeer(connection);
        return;
    }
    peer->channels = table;
    peer->channelCount = count;
    const bool encrypted = BT_CL_IsEncrypted(connection);
    bool pairingWanted = false;
    uint32_t idCount = 0;
    uint32_t parsed = 0;
    uint32_t at = 1;
    while (parsed < count) {
        // The subtraction is unsigned and cannot wrap: at starts at 1 with length at least 4, and
        // it moves forward only to an offset already checked against length. The 5 bytes are the
        // fixed part of an entry: length, id, type and name length.
        if (length - at < 5) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Not enough data to get header");
            break;
        }
        const uint8_t entryLength = payload[at];
        if (uint32_t(entryLength) + 1 > length - at) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Service size is larger than total data size !!");
            break;
        }
        const uint16_t serviceId = BT_CL_ReadU16(payload + at + 1);
        const uint8_t type = payload[at + 3];
        const uint8_t nameLength = payload[at + 4];
        const uint32_t nameEnd = at + 5 + nameLength;
        // The name has to end inside the message, and the entry's own length has to cover id,
        // type, name length and name, which is nameLength + 4. The flags byte is optional and is
        // therefore not required here.
        if (nameEnd > length || entryLength < uint32_t(nameLength) + 4) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Size mismatch (%d > %d || %d)", int(nameEnd), int(length),
                        int(entryLength));
            break;
        }
        // For a 4-byte name, an entry length of 9 includes the flags byte and 8 does not. Without
        // it both ERTM and FCS count as off, and the next entry is looked for one byte earlier.
        const bool hasFlags = entryLength >= uint32_t(nameLength) + 5 && nameEnd < length;
        const uint8_t flags = hasFlags ? payload[nameEnd] : 0;
        BT_CL_Channel* entry = &table[parsed];
        fillName(entry, payload + at + 5, nameLength);
        entry->serviceType = type;
        entry->serviceId = serviceId;
        entry->localState = entry->remoteState = BT_CL_SERVICE_STATE_READY;
        entry->useErtm = flags & 1;
        entry->useFcs = (flags >> 1) & 1;
        entry->pendingEncryption = 0;
        // The first local service that fits decides, and the break keeps an entry from being
        // counted twice, so ids cannot outgrow the count elements allocated for it.
        for (uint32_t s = 0; s < g_cl.serviceCount; ++s) {
            const BT_CL_LocalService& svc = g_cl.services[s];
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                        "Matching remote service %@ of len %d, type %d and ID %d with local service ID %d",
                        entry->name, unsigned(nameLength < BT_CL_MAX_NAME ? nameLength : BT_CL_MAX_NAME),
                        int(entryLength), int(type), int(serviceId), int(svc.serviceId));
            if (svc.unpublishing != 0 || !BT_CL_MatchPeerService(entry, s)) continue;
            // Priority is not part of the message; each side takes it from its own registration.
            entry->priority = svc.priority;
            if (svc.requiresEncryption == 0 || encrypted) {
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Match found - returning service");
                // This is the id chosen by the remote side, not the local service's own. The
                // master looks it up among its services when COMMON arrives.
                ids[idCount++] = serviceId;
            } else {
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Match found but requires encryption");
                entry->pendingEncryption = 1;
                pairingWanted = true;
            }
            break;
        }
        ++parsed;
        at = hasFlags ? nameEnd + 1 : nameEnd;
    }
    if (parsed < count) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Number of services don't match.");
    // Pairing is asked for once per message, however many services wait for it. It is started when
    // automatic pairing is on or when the peer does not report BT_CL_FEATURE_BASE; otherwise the
    // marked entries wait until encryption comes about some other way.
    if (pairingWanted && (g_cl.automaticPairing != 0 || peerLacksBase(peer))) askToPair(connection);
    if (idCount != 0) BT_CL_SendCommonServices(connection, idCount, ids);
    ZB_Free(ids);
}

// ---- COMMON ---------------------------------------------------------------------------------------

void BT_CL_SendCommonServices(ZB_HCI_CONNECTION* connection, uint32_t count, const uint16_t* serviceIds) {
    // Both the first answer to SERVICES and later single answers to ADDED pass through here, so
    // turning peripheral support off silences all of them.
    if (g_cl.peripheralSupport == 0) return;
    if (count == 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "No common services found.");
        return;
    }
    if (count > BT_CL_MAX_SERVICES) count = BT_CL_MAX_SERVICES;
    // Opcode, length and count take 3 bytes and each id 2. Three services make 9 bytes in total,
    // with a length byte of 7, as that leaves out the first two.
    const uint16_t size = uint16_t(3 + 2 * count);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending %d services back to %p", int(count),
                static_cast<void*>(connection));
    auto* pdu = static_cast<uint8_t*>(ZB_Malloc(size));
    if (pdu == nullptr) {
        // Unlike the other senders, which give up silently when memory runs out, this one tells
        // the peer with error 7, since the peer may be waiting for the answer to its announcement.
        BT_CL_SendError(connection, 7);
        return;
    }
    pdu[0] = BT_CL_OP_COMMON;
    pdu[1] = uint8_t(2 * count + 1);
    pdu[2] = uint8_t(count);
    for (uint32_t i = 0; i < count; ++i) BT_CL_PutU16(pdu + 3 + 2 * i, serviceIds[i]);
    BT_CL_SendPdu(connection, pdu, size, 1);
}

// The master's half of the exchange: each id returned by the slave is looked up among the local
// services, gets an entry appended to the peer's table, and is put on the list for
// BT_CL_SendCreateChannels if the link allows it.
void BT_CL_ReceiveCommon(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length) {
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) return;
    peer->active = 1;
    if (length < 3) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "No services from remote peer.");
        return;
    }
    uint32_t count = payload[0];
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Received %d common services from the remote slave %p", int(count),
                static_cast<void*>(connection));
    // The payload is one count byte plus 2 bytes per id, so a count of 2 needs a length of 5. A
    // mismatch is logged without stopping, because the loop checks the remaining bytes before it
    // reads each id.
    if (uint32_t(length) + 2 != 2 * count + 3)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Service size mismatch, capping to %d", int(BT_CL_MAX_SERVICES));
    if (count > BT_CL_MAX_SERVICES) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Too many services, capping to %d", int(BT_CL_MAX_SERVICES));
        count = BT_CL_MAX_SERVICES;
    }
    auto* list = static_cast<BT_CL_Channel**>(ZB_Calloc(sizeof(BT_CL_Channel*) * (count == 0 ? 1 : count)));
    const uint32_t existing = peer->channelCount;
    // The table has to grow before the loop, as list collects pointers into it and a later move
    // would leave them dangling. Growing by the full count reserves room for the case that every
    // id is known.
    if (list == nullptr || !growChannels(peer, count)) {
        ZB_Free(list);
        BT_CL_RemovePeer(connection);
        return;
    }
    const bool encrypted = BT_CL_IsEncrypted(connection);
    // An encrypted link on which pairing is still running counts as not ready, the same rule that
    // BT_CL_OnEncryptionChange applies.
    const bool pairing = linkPairing(connection);
    uint32_t filled = 0;
    uint32_t listed = 0;
    bool neededEncryption = false;
    uint32_t at = 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < 2) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Size mismatch");
            break;
        }
        const uint16_t serviceId = BT_CL_ReadU16(payload + at);
        at += 2;
        int32_t found = -1;
        for (uint32_t s = 0; s < g_cl.serviceCount; ++s)
            if (g_cl.services[s].serviceId == serviceId) {
                found = int32_t(s);
                break;
            }
        // Unknown ids do not advance filled, so the new entries stay next to each other without
        // gaps.
        if (found < 0) continue;
        const BT_CL_LocalService& svc = g_cl.services[found];
        BT_CL_Channel* entry = &peer->channels[existing + filled];
        entry->serviceId = serviceId;
        fillName(entry, svc.name, svc.nameLength);
        // The entry gets the local type, not the complementary one of the remote side. This is why
        // master code compares types for equality and slave code uses BT_CL_TypesFit.
        entry->serviceType = svc.serviceType;
        entry->localState = entry->remoteState = BT_CL_SERVICE_STATE_READY;
        entry->priority = svc.priority;
        entry->pendingEncryption = svc.requiresEncryption;
        entry->useErtm = svc.useErtm;
        entry->useFcs = svc.useFcs;
        ++filled;
        // Once one service of the list waits for encryption, the ones after
        // it wait too, so pipes open in the order the slave listed them.
        if (svc.requiresEncryption != 0) neededEncryption = true;
        if (!neededEncryption || (encrypted && !pairing)) {
            list[listed++] = entry;
        } else {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                        "We require encryption on a common service - delaying connection to this service.");
        }
    }
    // Raised once the entries are filled; slots reserved for unknown ids stay beyond the count.
    peer->channelCount = existing + filled;
    if (neededEncryption && !encrypted && (peerLacksBase(peer) || g_cl.automaticPairing != 0)) askToPair(connection);
    BT_CL_SendCreateChannels(connection, listed, list);
    // Frees the array of pointers; the entries themselves belong to the peer's table and stay.
    ZB_Free(list);
}

// ---- ADDED ----------------------------------------------------------------------------------------

void BT_CL_SendServiceAdded(ZB_HCI_CONNECTION* connection, uint16_t serviceId, const uint8_t* name,
                            uint8_t nameLength, uint32_t serviceType, uint32_t serviceIndex) {
    // Two header bytes, id (2), type, name length, name and flags: a 10-byte name gives 17 bytes
    // in total and a length byte of 15. The index serves just to look up ERTM and FCS; if it is
    // out of range, the flags are sent as 0.
    const uint16_t size = uint16_t(nameLength + 7);
    auto* pdu = static_cast<uint8_t*>(ZB_Malloc(size));
    if (pdu == nullptr) return;
    const BT_CL_LocalService* s = serviceIndex < g_cl.serviceCount ? &g_cl.services[serviceIndex] : nullptr;
    pdu[0] = BT_CL_OP_ADDED;
    pdu[1] = uint8_t(nameLength + 5);
    BT_CL_PutU16(pdu + 2, serviceId);
    pdu[4] = uint8_t(serviceType);
    pdu[5] = nameLength;
    std::memcpy(pdu + 6, name, nameLength);
    pdu[6 + nameLength] = s != nullptr ? uint8_t((s->useErtm != 0 ? 1 : 0) | (s->useFcs != 0 ? 2 : 0)) : 0;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending added service %d for %@ to %p", int(serviceId), name,
                unsigned(nameLength), static_cast<void*>(connection));
    BT_CL_SendPdu(connection, pdu, size, 1);
}

// Appends one service to what the peer announced before, where SERVICES would replace the whole
// table, and answers with COMMON for that single id if a local service fits.
void BT_CL_ReceiveAdded(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length) {
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) return;
    const uint16_t serviceId = BT_CL_ReadU16(payload);
    const uint8_t type = payload[2];
    const uint8_t nameLength = payload[3];
    // An empty name is refused here. The difference is computed as int, so a length below 4 turns
    // negative and is refused as well instead of wrapping to a large value.
    if (nameLength == 0 || nameLength > length - 4) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Service name length (%d) doesn't match data size (%d).",
                    int(nameLength), int(length));
        return;
    }
    const uint8_t flags = length > nameLength + 4 ? payload[4 + nameLength] : 0;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Received service added on lm 0x%4x with service ID %d, eRTM %d",
                unsigned(BT_CL_Handle(connection)), int(serviceId), int(flags & 1));
    // An id must be unique within a peer, and so must the pair of name and type. The same name
    // with another type is accepted, so a client and a server of one name can stand side by side.
    // Repeated announcements end here without an answer.
    for (uint32_t i = 0; i < peer->channelCount; ++i) {
        if (peer->channels[i].serviceId == serviceId) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Already have this service ID for this peer !");
            return;
        }
        const BT_CL_Channel& held = peer->channels[i];
        if (held.serviceType == type && nameEquals(held.name, held.nameLength, payload + 4, nameLength)) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Already have this service name for this peer !");
            return;
        }
    }
    if (peer->channelCount >= BT_CL_MAX_SERVICES) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Too many services, capping to %d", int(BT_CL_MAX_SERVICES));
        return;
    }
    // Without memory the new service is dropped and the peer keeps its existing table, unlike
    // SERVICES and COMMON, where the peer is removed.
    if (!growChannels(peer, 1)) return;
    BT_CL_Channel* entry = &peer->channels[peer->channelCount];
    fillName(entry, payload + 4, nameLength);
    entry->serviceType = type;
    entry->serviceId = serviceId;
    entry->localState = entry->remoteState = BT_CL_SERVICE_STATE_READY;
    entry->useErtm = flags & 1;
    entry->useFcs = (flags >> 1) & 1;
    ++peer->channelCount;
    // The entry stays in the table even when no local service fits, so a later ADDED with the same
    // id or name is still recognised as a repeat.
    for (uint32_t s = 0; s < g_cl.serviceCount; ++s) {
        if (!BT_CL_MatchPeerService(entry, s)) continue;
        entry->priority = g_cl.services[s].priority;
        const uint16_t id = serviceId;
        BT_CL_SendCommonServices(connection, 1, &id);
        return;
    }
}

// ---- REMOVED and REMOVE_CONFIRM -------------------------------------------------------------------

void BT_CL_SendServiceRemoved(int32_t peerIndex, uint16_t serviceId) {
    BT_CL_Peer* peer = BT_CL_PeerAt(peerIndex);
    if (peer == nullptr) return;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending service removed for peerID %d serviceID %d", int(peerIndex),
                int(serviceId));
    // The id goes low byte first: 0x0102 is sent as 02 01.
    uint8_t pdu[4] = {BT_CL_OP_REMOVED, 0x02, uint8_t(serviceId), uint8_t(serviceId >> 8)};
    BT_CL_SendPdu(peer->connection, pdu, sizeof pdu, 0);
}

// Status 0 reports that the removal was accepted; 5 is used when the channel entry or its local
// service cannot be found.
void BT_CL_SendRemoveConfirm(ZB_HCI_CONNECTION* connection, uint16_t serviceId, uint8_t status) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending removed service %d confirmation with error %d to %p",
                int(serviceId), int(status), static_cast<void*>(connection));
    uint8_t pdu[5] = {BT_CL_OP_REMOVE_CONFIRM, 0x03, uint8_t(serviceId), uint8_t(serviceId >> 8), status};
    BT_CL_SendPdu(connection, pdu, sizeof pdu, 0);
}

// Handles the remote side withdrawing a service: it reports the closed pipe to the local owner,
// drops the entry and confirms. If this side is withdrawing the same service, the entry is kept
// until its own confirmation arrives.
void BT_CL_ReceiveRemoved(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t /*length*/) {
    const int32_t peerIndex = BT_CL_FindPeer(connection);
    BT_CL_Peer* peer = BT_CL_PeerAt(peerIndex);
    if (peer == nullptr) return;
    const uint16_t serviceId = BT_CL_ReadU16(payload);
    int32_t index = -1;
    for (uint32_t i = 0; i < peer->channelCount; ++i)
        if (peer->channels[i].serviceId == serviceId) {
            index = int32_t(i);
            break;
        }
    if (index < 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Got a remove request but can't find a service to remove.");
        BT_CL_SendRemoveConfirm(connection, serviceId, 5);
        return;
    }
    BT_CL_Channel* entry = &peer->channels[index];
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                "Received service removed on peerID %d, channelID %d, serviceID %d, ServiceState [local %s, remote "
                "%s], channel 0x%x",
                int(peerIndex), int(index), int(serviceId), BT_CL_StateName(entry->localState),
                BT_CL_StateName(entry->remoteState),
                unsigned(entry->l2capChannel != nullptr ? entry->l2capChannel->cid : 0));
    // Recorded before any of the early returns, because BT_CL_ReceiveRemoveConfirm reads it on a
    // slave to tell a removal from both sides from a local one.
    entry->remoteState = BT_CL_SERVICE_STATE_REMOVE_START;
    const bool master = BT_CL_IsMaster(connection);
    if (entry->l2capChannel != nullptr) {
        int32_t found = -1;
        for (uint32_t s = 0; s < g_cl.serviceCount; ++s)
            if (master ? BT_CL_MatchOwnService(entry, s) : BT_CL_MatchPeerService(entry, s)) {
                found = int32_t(s);
                break;
            }
        if (found >= 0 && !master && g_cl.services[found].unpublishing != 0) return;
        if (found < 0) {
            BT_CL_SendRemoveConfirm(connection, serviceId, 5);
            return;
        }
        const BT_CL_LocalService& svc = g_cl.services[found];
        // The reserved-priority pipe has its own flag on the peer and a forced-classic setting on
        // the link. Both are reset when that pipe goes; if the link setting fails, the removal
        // continues.
        if (svc.priority == BT_CL_RESERVED_PRIORITY) {
            peer->reservedPriorityPipe = 0;
            if (BT_TS_SetForceClassic(connection, 0) != ZB_OK)
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Force upgrade TS not ready B");
        }
        // Has to come before BT_CL_FreePipeChannel and the removal of the entry, while pipeId
        // still belongs to this pipe.
        if (svc.callbacks.pipeClosed != nullptr) svc.callbacks.pipeClosed(entry->pipeId);
    } else if (master && entry->pendingEncryption == 0) {
        ZB_SoftAssert();
    }
    // Both sides started a removal. The request is confirmed, but the entry must survive, since
    // BT_CL_ReceiveRemoveConfirm takes the name and type from it to find the local service to
    // unregister.
    if (entry->localState == BT_CL_SERVICE_STATE_REMOVE_START) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                    "Initiated service removal, but received service removed, delay channel removal until remove cfm "
                    "is received");
        BT_CL_SendRemoveConfirm(connection, serviceId, 0);
        return;
    }
    BT_CL_FreePipeChannel(entry);
    BT_CL_RemoveChannelAt(peer, uint32_t(index));
    BT_CL_SendRemoveConfirm(connection, serviceId, 0);
}

// Works in two steps: first it settles this peer's channel entry, then it unregisters the local
// service if it is being unpublished and, on a master, no peer refers to it any more.
void BT_CL_ReceiveRemoveConfirm(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t /*length*/) {
    const int32_t peerIndex = BT_CL_FindPeer(connection);
    BT_CL_Peer* peer = BT_CL_PeerAt(peerIndex);
    if (peer == nullptr) return;
    const uint16_t serviceId = BT_CL_ReadU16(payload);
    const bool master = BT_CL_IsMaster(connection);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "%s received service remove confirmation for id %d",
                master ? "Master" : "Slave", int(serviceId));
    // The name and type are copied out because removing the entry overwrites its slot, and the
    // slave needs both further down to find its own service.
    bool kept = false;
    uint8_t keptName[BT_CL_MAX_NAME];
    uint32_t keptLength = 0;
    uint32_t keptType = 0;
    for (uint32_t i = 0; i < peer->channelCount; ++i) {
        BT_CL_Channel* entry = &peer->channels[i];
        if (entry->serviceId != serviceId) continue;
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Removal confirmed and local service exists, removing while in state %s ",
                    BT_CL_StateName(entry->localState));
        kept = true;
        std::memcpy(keptName, entry->name, sizeof keptName);
        keptLength = entry->nameLength;
        keptType = entry->serviceType;
        // A master drops its entry at once. A slave drops it only if the master is removing the
        // service too; otherwise the remote service still exists, and the entry returns to READY
        // so that it can be matched again.
        if (master || (entry->localState == BT_CL_SERVICE_STATE_REMOVE_START &&
                       entry->remoteState == BT_CL_SERVICE_STATE_REMOVE_START)) {
            if (peer->channelCount == 0) {
                ZB_SoftAssert();
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "PeerID %d nb channels was zero when serviced was removed",
                            int(peerIndex));
            }
            BT_CL_FreePipeChannel(entry);
            BT_CL_RemoveChannelAt(peer, i);
        } else {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Slave resetting service-state for id %d, channel %d",
                        int(serviceId), int(i));
            entry->localState = entry->remoteState = BT_CL_SERVICE_STATE_READY;
        }
        // Leaving the loop here matters: after a removal, slot i holds another entry or none.
        break;
    }
    if (master) {
        // A master announces one service to several peers under the same id, so it must wait for
        // all of them. If three peers hold id 7, the first two confirmations return here and the
        // third goes on to unregister the service.
        for (uint32_t p = 0; p < g_cl.peerCount; ++p)
            for (uint32_t i = 0; i < g_cl.peers[p]->channelCount; ++i)
                if (g_cl.peers[p]->channels[i].serviceId == serviceId) {
                    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Master waiting for more");
                    return;
                }
    }
    int32_t found = -1;
    for (uint32_t s = 0; s < g_cl.serviceCount && found < 0; ++s) {
        const BT_CL_LocalService& svc = g_cl.services[s];
        // On a master the id is its own and identifies the service directly. On a slave it was
        // assigned by the remote side, so the local service is found by name and complementary
        // type instead.
        if (master) {
            if (svc.serviceId == serviceId) found = int32_t(s);
        } else if (kept && nameEquals(svc.name, svc.nameLength, keptName, keptLength) &&
                   BT_CL_TypesFit(keptType, svc.serviceType)) {
            found = int32_t(s);
        }
    }
    if (found < 0) return;
    // A copy, not a reference: BT_CL_RemoveServiceAt overwrites the slot, and the callback and
    // type are still needed after that.
    BT_CL_LocalService svc = g_cl.services[found];
    if (svc.unpublishing == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Got an unregister for something not being unregistered...");
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Found matching services, unregistering serviceID %d, unregisterCb %p",
                int(serviceId), reinterpret_cast<void*>(svc.callbacks.unregistered));
    uint8_t copy[BT_CL_MAX_NAME];
    const uint8_t copyLength = svc.nameLength;
    // The name is saved before its buffer is freed, and the service leaves the table before the
    // callback runs, so the callback already finds it gone. It receives a stack copy that is valid
    // only during the call.
    std::memcpy(copy, svc.name, copyLength);
    ZB_Free(svc.name);
    BT_CL_RemoveServiceAt(uint32_t(found));
    callUnregistered(svc, copy, copyLength);
}

// Finishes the removal of unpublished services that no channel entry of any peer refers to, for
// which no confirmation is left to wait for.
void BT_CL_PurgeUnpublishedServices(void) {
    for (uint32_t s = 0; s < g_cl.serviceCount;) {
        const BT_CL_LocalService& svc = g_cl.services[s];
        bool referenced = false;
        for (uint32_t p = 0; p < g_cl.peerCount && !referenced; ++p) {
            BT_CL_Peer* peer = g_cl.peers[p];
            const bool master = BT_CL_IsMaster(peer->connection);
            for (uint32_t i = 0; i < peer->channelCount && !referenced; ++i) {
                const BT_CL_Channel* entry = &peer->channels[i];
                // The role is taken per peer, since this device may be master on one link and
                // slave on another: a master's entry holds the local type, a slave's the
                // complementary one.
                referenced = master ? entry->serviceType == svc.serviceType &&
                                          nameEquals(entry->name, entry->nameLength, svc.name, svc.nameLength)
                                    : BT_CL_MatchRemoteService(entry, svc.name, svc.nameLength, svc.serviceType);
            }
        }
        if (svc.unpublishing == 0 || referenced) {
            ++s;
            continue;
        }
        // s is not advanced after a removal, because the last service has moved into this slot and
        // still has to be checked. With three services, removing index 1 puts the former index 2
        // there for the next round. The copy is needed since svc refers to the slot being
        // overwritten.
        BT_CL_LocalService gone = svc;
        uint8_t copy[BT_CL_MAX_NAME];
        std::memcpy(copy, gone.name, gone.nameLength);
        ZB_Free(gone.name);
        BT_CL_RemoveServiceAt(s);
        callUnregistered(gone, copy, gone.nameLength);
    }
}

// ---- Resumption after encryption ----------------------------------------------------------------

void BT_CL_OnEncryptionChange(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted, void*) {
    // Failures and a link losing its encryption are ignored, so waiting entries keep waiting.
    if (status != ZB_OK || encrypted == 0) return;
    const int32_t index = BT_CL_FindPeer(connection);
    if (index < 0) return;
    // Resuming is left to BT_CL_OnPairingComplete, so that services do not open while keys are
    // still being exchanged.
    if (linkPairing(connection)) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                    "Got encrypted but pairing is still in progress, waiting for pairing completion");
        return;
    }
    BT_CL_ResumeEncryptedServices(connection, index);
}

// The event carries an address rather than a connection, so the link is looked up first; addresses
// that lead to no known peer are ignored.
void BT_CL_OnPairingComplete(const uint8_t* typedAddress, ZB_STATUS status, void*) {
    if (status != ZB_OK || typedAddress == nullptr) return;
    ZB_HCI_CONNECTION* connection = ZB_HCI_LeConnectionFromAddr(typedAddress);
    const int32_t index = BT_CL_FindPeer(connection);
    if (index >= 0) BT_CL_ResumeEncryptedServices(connection, index);
}

void BT_CL_ResumeEncryptedServices(ZB_HCI_CONNECTION* connection, int32_t peerIndex) {
    BT_CL_Peer* peer = BT_CL_PeerAt(peerIndex);
    if (peer == nullptr) return;
    const bool master = BT_CL_IsMaster(connection);
    if (master) {
        // Returns before any pendingEncryption mark is cleared, so a later call can still resume
        // the same entries.
        if (peer->masterPendingVersion != 0) return;
        // These services were left out of SERVICES if the link was plain at the time. A slave that
        // already holds one refuses the repeat in BT_CL_ReceiveAdded, so sending them again adds
        // no second entry.
        for (uint32_t s = 0; s < g_cl.serviceCount; ++s) {
            const BT_CL_LocalService& svc = g_cl.services[s];
            if (svc.requiresEncryption != 0 && svc.unpublishing == 0)
                BT_CL_SendServiceAdded(connection, svc.serviceId, svc.name, svc.nameLength, svc.serviceType, s);
        }
    }
    // The pointers stay usable because the channel table is not grown between collecting them and
    // handing them over.
    BT_CL_Channel* entries[BT_CL_MAX_SERVICES];
    uint16_t ids[BT_CL_MAX_SERVICES];
    uint32_t count = 0;
    for (uint32_t i = 0; i < peer->channelCount && count < BT_CL_MAX_SERVICES; ++i) {
        BT_CL_Channel* entry = &peer->channels[i];
        if (entry->pendingEncryption == 0) continue;
        // Cleared as the entry is collected, so that an encryption event followed by a pairing
        // event does not request the same pipe twice.
        entry->pendingEncryption = 0;
        entries[count] = entry;
        ids[count] = uint16_t(entry->serviceId);
        ++count;
    }
    if (count == 0) return;
    // The roles continue where they stopped: the master already knows the services are common and
    // asks for the pipes, while the slave sends the COMMON it held back, using the master's ids.
    if (master) BT_CL_SendCreateChannels(connection, count, entries);
    else BT_CL_SendCommonServices(connection, count, ids);
}
