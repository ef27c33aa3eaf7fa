// The option bits of a move: what the message list or the conversation
// hands to the move screen, its picker and its message stack. Bits these
// screens do not read are carried unchanged.
#pragma once

#include <cstdint>

namespace tessel::quillon {

enum MFTransferOptions : uint64_t {
    kTransferOptionSingleMessage = 0x1,
    // The stack shows messages being moved; every move screen sets it.
    kTransferOptionMove = 0x2,
    kTransferOptionArchivesByDefault = 0x10,
    kTransferOptionDeleteMovesToTrash = 0x20,
    // Only mailboxes of the one source account may be chosen.
    kTransferOptionSameAccountOnly = 0x80,

    // The message list's own bits, carried through.
    kMFTransferOptionShowPrediction = kTransferOptionMove,
    kMFTransferOptionThreadList = 0x4,
    kMFTransferOptionStackCards = 0x8,
    kMFTransferOptionArchivesByDefault = kTransferOptionArchivesByDefault,
    kMFTransferOptionDeleteMovesToTrash = kTransferOptionDeleteMovesToTrash,
    kMFTransferOptionShowMessages = 0x40,
    kMFTransferOptionMoveAll = 0x100,
};

} // namespace tessel::quillon
