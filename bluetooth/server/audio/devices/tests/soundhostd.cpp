// A stand-in for the media server's audio plug-in: it connects to the
// daemon's audio service and does what the script on its standard input
// (or, with "--input FILE", in FILE, a FIFO a test writes) says, one
// command a line, printing what the daemon sends:
//
//   connect [service]               connect to the audio service (or another one)
//   hello <process name>            check in
//   wait <text>                     wait (30 s at most) for a printed line starting with <text>
//   start <uid> [output] [input]    StartIO with 4 KiB regions, each laid out
//                                   as an empty audio ring
//   write <uid> <text>              put <text> at the start of the output region
//   frames <uid> <count> <size>     <count> records of <size> bytes into the
//                                   output ring (byte j of frame i is i + j),
//                                   waiting for room while the daemon reads
//   stop <uid>                      StopIO
//   set <uid> <key> bool|int|float|string <value>
//   command <uid> <id> [integer]    a device command (12: an empty dictionary)
//   owner <uid> <address> true|false  the accessory connection's owner changed
//   listen <uid> <mode>             the listening mode the user chose
//   raw <uid> <id>                  a device message with only its id
//   tone <uid> <packets>            SBC packets of a 440 Hz tone (7 frames of
//                                   bitpool 53 at 44.1 kHz each, one every
//                                   20 ms) into the device's audio pipe
//   route <uid> <source> <reason> <rate>  a SCO route request (command 12) with
//                                   four-character codes for source and reason
//                                   ("-" for a reason of 0)
//   start-rings <uid>               StartIO with both 4 KiB regions laid out as
//                                   audio rings (the plug-in's part)
//   ring-tone <uid> <bytes>         the hands-free test tone into the output ring,
//                                   512 bytes every 20 ms, each followed by
//                                   OutputDataAvailable
//   ring-listen <uid> <ms> [bytes]  reads the input ring for <ms>, or until
//                                   <bytes> came
//   quit
//
// Printed: "published <uid> <type> <name>" (then "with <uid> <key>=<value>"
// for each of its properties, and "end <uid>"), "property <uid> <key>=<value>",
// "closed <uid>", "ready <uid>", "toned <uid> <packets written>", "framed <uid> <records written>",
// "ring-toned <uid> <bytes written>", "heard <uid> <bytes> <tone samples>", "message <uid> <id>", "error interrupted",
// "error invalid", "timeout <text>" (then it exits 1), "done".
//
// With SOUNDHOSTD_SEED_DIR set, every message it sends is also written
// there as a seed of the plug-in message fuzz target: a byte with the
// number of descriptors, then the encoded frame.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <thread>

#include "bluetooth/server/audio/devices/audio_ring_buffer.h"
#include "bluetooth/server/audio/handsfree/tests/system/sco_tone.h"
#include "bluetooth/stack/profiles/avdtp/tests/system/sbc_tone.h"
#include "platform/ductway/ductway.h"
#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/shared_memory.h"
#include "platform/hopwire/wire.h"

namespace hw = tessel::hopwire;
namespace prim = tessel::prim;

namespace {

constexpr const char* kService = "com.corvex.KelpSoundHost.hopwire";
constexpr size_t kRegionSize = 4096;

std::mutex gMutex;
std::condition_variable gChanged;
std::vector<std::string> gLines;
// The audio pipe each published device names: its instance and key.
struct PipeName {
    tessel::ductway::Uuid instance{};
    tessel::ductway::Uuid key{};
};
std::map<std::string, PipeName> gPipes;

void print(const std::string& line) {
    std::lock_guard<std::mutex> lock(gMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    gLines.push_back(line);
    gChanged.notify_all();
}

bool waitForPrefix(const std::string& prefix) {
    std::unique_lock<std::mutex> lock(gMutex);
    size_t seen = 0;
    return gChanged.wait_for(lock, std::chrono::seconds(30), [&] {
        for (; seen < gLines.size(); ++seen)
            if (gLines[seen].rfind(prefix, 0) == 0) return true;
        return false;
    });
}

void handleEvent(const hw::Ref<hw::Object>& event) {
    if (auto error = prim::cast<hw::Error>(event)) {
        print(hw::isError(event, hw::Error::kConnectionInterrupted) ? "error interrupted" : "error invalid");
        return;
    }
    auto message = prim::cast<hw::Dictionary>(event);
    if (!message) return;
    const char* uidText = message->getString("kBTAudioMsgDeviceUid");
    const std::string uid = uidText ? uidText : "?";
    const int64_t id = message->getInt64("kBTAudioMsgId");
    auto args = message->getDictionary("kBTAudioMsgArgs");
    switch (id) {
    case 2: {
        auto properties = args ? args->getDictionary("kBTAudioMsgArgDeviceProperties") : nullptr;
        const char* name = properties ? properties->getString("kBTAudioMsgPropertyName") : nullptr;
        print("published " + uid + " " + std::to_string(args ? args->getInt64("kBTAudioMsgArgDeviceType") : 0) +
              " " + (name ? name : "?"));
        for (const auto& [key, value] : properties ? properties->entries() : hw::Dictionary::Map{})
            print("with " + uid + " " + key + "=" + value->description());
        const auto* instance = properties ? properties->getUUID("kBTAudioMsgPropertyNexusUuid") : nullptr;
        const auto* pipeKey = properties ? properties->getUUID("kBTAudioMsgPropertyDuctwayKey") : nullptr;
        if (instance && pipeKey) {
            std::lock_guard<std::mutex> lock(gMutex);
            gPipes[uid] = PipeName{*instance, *pipeKey};
        }
        print("end " + uid);
        return;
    }
    case 3:
        for (const auto& [key, value] : args ? args->entries() : hw::Dictionary::Map{})
            print("property " + uid + " " + key + "=" + value->description());
        return;
    case 4:
        print("closed " + uid);
        return;
    case 9:
        print("ready " + uid);
        return;
    default:
        print("message " + uid + " " + std::to_string(id));
    }
}

// Sends, and writes the seed when asked to.
void send(const hw::ConnectionPtr& connection, const hw::Ref<hw::Dictionary>& message, const std::string& op) {
    static int count = 0;
    if (const char* dir = std::getenv("SOUNDHOSTD_SEED_DIR")) {
        auto encoded = hw::wire::encode(hw::wire::Header{}, *message);
        if (encoded) {
            const std::string path = std::string(dir) + "/" + std::to_string(++count) + "_" + op;
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                const uint8_t fds = uint8_t(encoded->fds.size());
                std::fwrite(&fds, 1, 1, f);
                std::fwrite(encoded->bytes.data(), 1, encoded->bytes.size(), f);
                std::fclose(f);
            }
        }
    }
    connection->send(message);
}

// Writes `packets` packets of the tone into the device's pipe at the
// stream's pace; the number written (a full pipe skips a packet).
int playTone(const std::string& uid, int packets) {
    PipeName name;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gPipes.count(uid) == 0) return -1;
        name = gPipes[uid];
    }
    tessel::ductway::ChannelAttributes attributes;
    attributes.setKey(name.key);
    int error = 0;
    auto pipe = tessel::ductway::Channel::open(name.instance, tessel::ductway::kClientPort, attributes, &error);
    if (!pipe) return -1;
    static const uint8_t kConfig[4] = {0x21, 0x15, 0x02, 0x35};
    avdtp_test::SbcTone tone(kConfig, sizeof kConfig);
    if (!tone.ok()) return -1;
    tone.setBitpool(53);
    constexpr unsigned kFrames = 7;
    int written = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < packets; ++i) {
        const std::vector<uint8_t> bytes = tone.frames(kFrames);
        uint8_t* slot = pipe->txRing().nextFreeSlot();
        if (slot && bytes.size() <= pipe->txRing().slotBufferSize()) {
            std::memcpy(slot, bytes.data(), bytes.size());
            pipe->txRing().commitSlot(uint32_t(bytes.size()));
            if (pipe->sync(tessel::ductway::Channel::Direction::Transmit) != 0) break;
            ++written;
        }
        // The stream's pace: 7 frames of 128 samples at 44.1 kHz.
        next += std::chrono::microseconds(20317);
        std::this_thread::sleep_until(next);
    }
    return written;
}

// Writes `count` records of `size` bytes into the output ring, waiting (10 s
// at most for each) while the ring is full; the number written.
int writeFrames(const hw::Ref<hw::Fd>& region, int count, size_t size) {
    auto mapping = region ? hw::mapSharedMemory(region) : nullptr;
    if (!mapping) return -1;
    kelp::BT::AudioRingBuffer ring;
    if (!ring.attach(static_cast<uint8_t*>(mapping->data()), mapping->size())) return -1;
    std::vector<uint8_t> frame(size);
    int written = 0;
    for (int i = 0; i < count; ++i) {
        for (size_t j = 0; j < size; ++j) frame[j] = uint8_t(i + j);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ring.writeRecord(frame.data(), frame.size()) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return written;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ++written;
    }
    return written;
}

hw::Ref<hw::Dictionary> deviceMessage(const std::string& uid, int64_t id) {
    return hw::dict({{"kBTAudioMsgId", id}, {"kBTAudioMsgDeviceUid", uid}});
}

int64_t fourCharCode(const std::string& text) {
    if (text.size() != 4) return 0;
    return int64_t(uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
                   uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3])));
}

// The rings of a device started with start-rings: the mappings stay while
// the rings are used.
struct Rings {
    std::unique_ptr<hw::SharedMapping> outputMapping;
    std::unique_ptr<hw::SharedMapping> inputMapping;
    kelp::BT::AudioRingBuffer output;
    kelp::BT::AudioRingBuffer input;
};

} // namespace

int main(int argc, char** argv) {
    std::ifstream file;
    if (argc == 3 && std::string(argv[1]) == "--input") file.open(argv[2]);
    std::istream& script = file.is_open() ? static_cast<std::istream&>(file) : std::cin;
    auto queue = tessel::dispatch::Queue::create("soundhostd");
    hw::ConnectionPtr connection;
    std::map<std::string, hw::Ref<hw::Fd>> outputs;
    std::map<std::string, std::unique_ptr<Rings>> rings;
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream in(line);
        std::string op, uid;
        in >> op;
        if (op.empty() || op[0] == '#') continue;
        if (op == "quit") break;
        if (op == "wait") {
            std::string rest;
            std::getline(in >> std::ws, rest);
            if (!waitForPrefix(rest)) {
                print("timeout " + rest);
                std::_Exit(1);
            }
            continue;
        }
        if (op == "connect") {
            std::string service = kService;
            in >> service;
            connection = hw::Connection::createForService(service, queue);
            connection->setEventHandler(handleEvent);
            connection->resume();
            continue;
        }
        if (!connection) {
            std::fprintf(stderr, "soundhostd: %s before connect\n", op.c_str());
            return 2;
        }
        if (op == "hello") {
            std::string name;
            in >> name;
            send(connection, hw::dict({{"kBTAudioMsgMethod", uint64_t(14)}, {"kBTAudioMsgProcess", name}}), op);
            continue;
        }
        in >> uid;
        if (op == "start") {
            auto regions = hw::Dictionary::make();
            std::string which;
            while (in >> which) {
                auto region = hw::createSharedMemory(kRegionSize, which.c_str());
                // The plug-in lays out both rings before it hands them over.
                if (auto mapping = region ? hw::mapSharedMemory(region) : nullptr)
                    kelp::BT::AudioRingBuffer::initialize(static_cast<uint8_t*>(mapping->data()), mapping->size());
                if (which == "output") {
                    regions->set("kBTAudioMsgArgDeviceSharedMemoryOutput", region);
                    outputs[uid] = region;
                } else {
                    regions->set("kBTAudioMsgArgDeviceSharedMemoryInput", region);
                }
            }
            auto message = deviceMessage(uid, 6);
            message->set("kBTAudioMsgArgs", regions);
            send(connection, message, op);
        } else if (op == "write") {
            std::string text;
            std::getline(in >> std::ws, text);
            auto mapping = outputs.count(uid) ? hw::mapSharedMemory(outputs[uid]) : nullptr;
            if (mapping) std::memcpy(mapping->data(), text.data(), std::min(text.size(), mapping->size()));
        } else if (op == "stop") {
            send(connection, deviceMessage(uid, 8), op);
        } else if (op == "set") {
            std::string key, type, value;
            in >> key >> type;
            std::getline(in >> std::ws, value);
            auto pair = hw::Dictionary::make();
            if (type == "bool") pair->setBool(key, value == "true");
            else if (type == "int") pair->setInt64(key, std::stoll(value));
            else if (type == "float") pair->setDouble(key, std::stod(value));
            else pair->setString(key, value);
            auto message = deviceMessage(uid, 3);
            message->set("kBTAudioMsgArgs", pair);
            send(connection, message, op);
        } else if (op == "command") {
            int64_t id = 0;
            in >> id;
            auto message = deviceMessage(uid, id);
            int64_t number = 0;
            if (in >> number) message->set("kBTAudioMsgArgs", number);
            else if (id == 12) message->set("kBTAudioMsgArgs", hw::Dictionary::make());
            send(connection, message, op);
        } else if (op == "owner" || op == "listen") {
            std::string first, second;
            in >> first >> second;
            auto change = op == "owner"
                              ? hw::dict({{"kBTAudioMsgPropertyOwnershipStateChanged",
                                           hw::dict({{"kBTAudioMsgPropertyOwnershipStateAddr", first},
                                                     {"kBTAudioMsgPropertyOwnershipState", second == "true"}})}})
                              : hw::dict({{"kBTAudioMsgPropertyListenMode",
                                           hw::dict({{"kBTAudioMsgPropertyListenMode", std::stoll(first)}})}});
            auto message = deviceMessage(uid, 3);
            message->set("kBTAudioMsgArgs", change);
            send(connection, message, op);
        } else if (op == "tone") {
            int packets = 0;
            in >> packets;
            print("toned " + uid + " " + std::to_string(playTone(uid, packets)));
        } else if (op == "frames") {
            int count = 0;
            size_t size = 0;
            in >> count >> size;
            print("framed " + uid + " " + std::to_string(outputs.count(uid) ? writeFrames(outputs[uid], count, size) : -1));
        } else if (op == "route") {
            std::string source, reason;
            int64_t rate = 0;
            in >> source >> reason >> rate;
            auto message = deviceMessage(uid, 12);
            message->set("kBTAudioMsgArgs", hw::dict({{"kBTAudioMsgPropertyScoDataSource", fourCharCode(source)},
                                                      {"kBTAudioMsgPropertyScoRouteReason", fourCharCode(reason)},
                                                      {"kBTAudioMsgPropertyScoSampleRate", rate}}));
            send(connection, message, op);
        } else if (op == "start-rings") {
            auto output = hw::createSharedMemory(kRegionSize, "output");
            auto input = hw::createSharedMemory(kRegionSize, "input");
            auto r = std::make_unique<Rings>();
            r->outputMapping = output ? hw::mapSharedMemory(output) : nullptr;
            r->inputMapping = input ? hw::mapSharedMemory(input) : nullptr;
            if (!r->outputMapping || !r->inputMapping) {
                print("error rings");
                continue;
            }
            auto* out = static_cast<uint8_t*>(r->outputMapping->data());
            auto* inp = static_cast<uint8_t*>(r->inputMapping->data());
            kelp::BT::AudioRingBuffer::initialize(out, r->outputMapping->size());
            kelp::BT::AudioRingBuffer::initialize(inp, r->inputMapping->size());
            r->output.attach(out, r->outputMapping->size());
            r->input.attach(inp, r->inputMapping->size());
            rings[uid] = std::move(r);
            auto message = deviceMessage(uid, 6);
            message->set("kBTAudioMsgArgs", hw::dict({{"kBTAudioMsgArgDeviceSharedMemoryOutput", output},
                                                      {"kBTAudioMsgArgDeviceSharedMemoryInput", input}}));
            send(connection, message, op);
        } else if (op == "ring-tone" || op == "ring-listen") {
            int64_t amount = 0;
            in >> amount;
            Rings* r = rings.count(uid) ? rings[uid].get() : nullptr;
            if (r == nullptr) {
                print("error rings");
                continue;
            }
            if (op == "ring-tone") {
                // 256 samples a chunk: a whole number of the tone's periods.
                const std::vector<uint8_t> chunk = kelp::sco_test::toneBytes(256);
                int64_t written = 0;
                auto next = std::chrono::steady_clock::now();
                while (written < amount) {
                    written += int64_t(r->output.write(chunk.data(), chunk.size()));
                    send(connection, deviceMessage(uid, 7), "data");
                    next += std::chrono::milliseconds(20);
                    std::this_thread::sleep_until(next);
                }
                print("ring-toned " + uid + " " + std::to_string(written));
            } else {
                size_t enough = 0;
                if (!(in >> enough)) enough = SIZE_MAX;
                size_t bytes = 0, tone = 0;
                std::vector<uint8_t> buffer(kRegionSize);
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(amount);
                while (std::chrono::steady_clock::now() < end && bytes < enough) {
                    // Whole samples only, so that a read never splits one.
                    const size_t n = r->input.read(buffer.data(), r->input.available() & ~size_t(1));
                    bytes += n;
                    tone += kelp::sco_test::toneSamplesIn(buffer.data(), n);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                print("heard " + uid + " " + std::to_string(bytes) + " " + std::to_string(tone));
            }
        } else if (op == "raw") {
            int64_t id = 0;
            in >> id;
            send(connection, deviceMessage(uid, id), op);
        } else {
            std::fprintf(stderr, "soundhostd: unknown command %s\n", op.c_str());
            return 2;
        }
    }
    print("done");
    if (connection) connection->cancel();
    // The connection's last event may still be on its way to the handler:
    // leave without tearing down what it uses.
    std::fflush(stdout);
    std::_Exit(0);
}
