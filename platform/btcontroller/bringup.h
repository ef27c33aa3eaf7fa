// What a chip learns while it is brought up, before any host stack talks
// to it: the first family's patch download (download mode, RAM writes,
// launch), the address, UART speed and name it was given. The bring-up tool
// sends these; the chip checks their order and lengths and records them so
// that the control socket's `status` shows what was loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <openssl/evp.h>

#include "platform/btcontroller/command_table.h"

namespace tessel::btc {

struct BringupState {
    BringupState();
    ~BringupState();
    BringupState(const BringupState&) = delete;
    BringupState& operator=(const BringupState&) = delete;

    // Between Download Minidriver and Launch RAM: the records arrive.
    bool downloading = false;
    EVP_MD_CTX* digest = nullptr; // over the records as an HCD file holds them
    uint32_t records = 0;
    uint32_t nextAddress = 0;
    bool haveAddress = false;
    // After Launch RAM: the patch that runs.
    std::optional<std::string> patchSha256;
    uint32_t patchRecords = 0;
    std::optional<BdAddr> address;
    std::optional<uint32_t> uartSpeed;
    // Sleep mode parameters (the twelve bytes), when set.
    std::optional<std::string> sleepMode;
    // Calibration: transmit pieces and receive blocks taken, and the
    // extended block as its pieces arrive; "ok" once its CRC-32s agree.
    uint32_t txCalibrationPieces = 0;
    uint32_t rxCalibrations = 0;
    std::string extendedBlock;
    int extendedPiecesLeft = -1;
    std::optional<std::string> extendedCalibration; // "ok" or "bad-crc"
    // The regulatory power table: its length and SHA-256.
    std::optional<std::string> regulatoryTable;
    std::string tableChunks; // the long table as its chunks arrive
    // Second family: the image packets taken (and their running SHA-256)
    // and the random seeds given.
    EVP_MD_CTX* imageDigest = nullptr;
    uint32_t imagePackets = 0;
    uint32_t randomSeeds = 0;
};

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits (what the
// status shows, and what the catalogue of the bring-up tool compares).
std::string sha256Hex(const uint8_t* data, size_t size);

// Takes a bring-up command of the first family when the controller plays
// one of its chips; false when the command is none of them (the vendor
// table answers it).
bool bringupCommand(Core::Impl& c, const Command& cmd);

// The status words of what was loaded: " patch <sha-256>|none", and the
// address and speed once set.
std::string bringupStatus(Core::Impl& c);

// The same for a chip of the second family (bringup_second.cpp): false
// when the command is none of its bring-up commands; its status words
// (" image-packets N", " image <sha-256>", " random-seeds N").
bool bringupSecondCommand(Core::Impl& c, const Command& cmd);
std::string bringupSecondStatus(Core::Impl& c);

} // namespace tessel::btc
