// An environment that records every call the LE audio profile makes
// outside itself, timers the test fires by hand, and devices over a test
// audio device manager with shared memory the test writes as the plug-in.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/audio/devices/audio_device_manager.h"
#include "bluetooth/server/audio/devices/audio_ring_buffer.h"
#include "bluetooth/server/audio/devices/lea_audio_device.h"
#include "bluetooth/server/audio/lea/lea_environment.h"
#include "bluetooth/server/audio/lea/lea_profile.h"
#include "bluetooth/server/audio/lea/lea_send_thread.h"
#include "platform/hopwire/shared_memory.h"

namespace kelp::lea_testing {

namespace hw = tessel::hopwire;

// Turns a small number into a connection handle. It points at no object, so it may be compared,
// used as a key and printed, but not dereferenced.
inline ZB_HCI_CONNECTION* link(uintptr_t n) { return reinterpret_cast<ZB_HCI_CONNECTION*>(n); }
// Only byte 15 differs between two of these, so distinct numbers give distinct devices.
inline LeDeviceUuid uuidOf(uint8_t n) {
    LeDeviceUuid u{};
    u[15] = n;
    return u;
}

struct SentAudio {
    ZB_HCI_CONNECTION* link;
    std::vector<uint8_t> payload;
    uint8_t sequence;
    bool throughQueue;
};

// Most sends add a line of text to calls and return 0, while queries answer from the knobs the
// test has set. Posted blocks run at once, timers wait for fire() and send threads are not
// started, so everything happens in the order of the test's own calls. The lists have no lock: use
// them from one thread.
class FakeEnvironment : public LEAEnvironment {
public:
    explicit FakeEnvironment(AudioDeviceManager* manager) : manager_(manager) {}

    // ---- What the profile did, as text ("error 1 12/8", "version 1", ...).
    std::vector<std::string> calls;
    std::vector<SentAudio> audio;
    // Empties the two records only. Knobs, pending timers, threads and created devices stay as
    // they are.
    void clear() {
        calls.clear();
        audio.clear();
    }
    // Compares the whole text: "error 1 12/8" is not found by asking for "error 1 12".
    bool called(const std::string& text) const {
        for (const auto& c : calls)
            if (c == text) return true;
        return false;
    }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == text ? 1 : 0;
        return n;
    }

    // ---- Knobs
    std::map<ZB_HCI_CONNECTION*, LeDeviceUuid> devices;
    // A tag that was not set reads as false.
    std::map<std::pair<LeDeviceUuid, std::string>, bool> tags;
    // A link without an entry matches no interval at all.
    std::map<ZB_HCI_CONNECTION*, uint16_t> intervals;
    // Without a value, readLeAudioBufferSize() returns 1 and leaves the caller's size untouched.
    std::optional<uint32_t> leAudioBufferSize = 60;
    bool bcm = false;
    bool queueRoom = true;
    bool ignoreCertaccSetting = true;
    // The result of sendStartStream(). The call is recorded even when this is set to a failure.
    int32_t startStreamStatus = 0;
    bool streamingFlag = false;

    // ---- Timers, fired by the test.
    struct Timer {
        uint64_t milliseconds;
        std::function<void()> block;
    };
    std::vector<Timer> timers;
    // Fires (and drops) every pending timer of that length.
    size_t fire(uint64_t milliseconds) {
        // Due timers are moved out of the list before any of them runs, because a block may call
        // schedule(), and growing the vector during the walk would invalidate the iterator. A
        // timer that a block adds with the same length therefore waits for the next fire().
        // Lengths must match exactly, as no time passes here: fire(500) leaves a timer of 501
        // alone. The blocks run in the order they were scheduled.
        std::vector<Timer> due;
        for (auto it = timers.begin(); it != timers.end();) {
            if (it->milliseconds == milliseconds) {
                due.push_back(std::move(*it));
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& t : due) t.block();
        return due.size();
    }

    // The reverse of link(): link(2) is written as "2", which is how the expected texts name a
    // connection.
    static std::string n(ZB_HCI_CONNECTION* l) { return std::to_string(reinterpret_cast<uintptr_t>(l)); }

    int32_t sendVersion(ZB_HCI_CONNECTION* l, uint16_t version, uint16_t company, uint16_t hardware,
                        uint16_t software) override {
        calls.push_back("version " + n(l) + " " + std::to_string(version) + "/" + std::to_string(company) + "/" +
                        std::to_string(hardware) + "/" + std::to_string(software));
        return 0;
    }
    // For example, link(1) with codec 5, packed 60, interval 4 and content 0 gives "select 1
    // 5/60/4/0".
    int32_t sendSelectCodec(ZB_HCI_CONNECTION* l, uint8_t codec, uint8_t packed, uint8_t interval,
                            uint8_t content) override {
        calls.push_back("select " + n(l) + " " + std::to_string(codec) + "/" + std::to_string(packed) + "/" +
                        std::to_string(interval) + "/" + std::to_string(content));
        return 0;
    }
    int32_t sendStartStream(ZB_HCI_CONNECTION* l, bool longForm, uint8_t kind, uint16_t value,
                            uint8_t kept) override {
        calls.push_back("start " + n(l) + " " + (longForm ? "long" : "short") + "/" + std::to_string(kind) + "/" +
                        std::to_string(value) + "/" + std::to_string(kept));
        return startStreamStatus;
    }
    int32_t sendStopStream(ZB_HCI_CONNECTION* l) override {
        calls.push_back("stop " + n(l));
        return 0;
    }
    // Only the length is kept; the bytes are not read.
    int32_t sendPassthrough(ZB_HCI_CONNECTION* l, const uint8_t*, size_t length) override {
        calls.push_back("passthrough " + n(l) + " " + std::to_string(length));
        return 0;
    }
    int32_t sendError(ZB_HCI_CONNECTION* l, uint8_t opcode, uint16_t code) override {
        calls.push_back("error " + n(l) + " " + std::to_string(opcode) + "/" + std::to_string(code));
        return 0;
    }
    int32_t sendSetVolume(ZB_HCI_CONNECTION* l, uint8_t volume) override {
        calls.push_back("volume " + n(l) + " " + std::to_string(volume));
        return 0;
    }
    void flushAudioQueue() override { calls.push_back("flush"); }
    // Recording the request does not change intervals. The test has to enter the new value there
    // before connectionIntervalIs() agrees.
    int32_t requestConnectionInterval(ZB_HCI_CONNECTION* l, uint16_t interval) override {
        calls.push_back("interval " + n(l) + " " + std::to_string(interval));
        return 0;
    }
    int32_t refreshEncryption(ZB_HCI_CONNECTION* l) override {
        calls.push_back("refresh " + n(l));
        return 0;
    }
    int32_t disconnect(ZB_HCI_CONNECTION* l) override {
        calls.push_back("disconnect " + n(l));
        return 0;
    }
    bool connectionIntervalIs(ZB_HCI_CONNECTION* l, uint16_t interval) override {
        auto it = intervals.find(l);
        return it != intervals.end() && it->second == interval;
    }
    // The question itself is recorded, as "room 2" for two packets, so a test can count how often
    // room was asked for and for how many. The answer ignores the count.
    bool hasQueueRoom(int32_t count) override {
        calls.push_back("room " + std::to_string(count));
        return queueRoom;
    }
    int32_t sendAudio(ZB_HCI_CONNECTION* l, const uint8_t* payload, size_t length, uint8_t sequence,
                      bool throughQueue) override {
        // The payload is copied, so a later change to the sender's buffer does not alter the
        // record. Audio goes into its own list and leaves no text in calls.
        audio.push_back({l, std::vector<uint8_t>(payload, payload + length), sequence, throughQueue});
        return 0;
    }
    std::optional<LeDeviceUuid> deviceForConnection(ZB_HCI_CONNECTION* l) override {
        auto it = devices.find(l);
        if (it == devices.end()) return std::nullopt;
        return it->second;
    }
    bool hasTag(const LeDeviceUuid& device, const std::string& tag) override { return tags[{device, tag}]; }
    std::string deviceName(const LeDeviceUuid&) override { return "Earpiece"; }
    void connectOnce(const LeDeviceUuid&) override { calls.push_back("connectOnce"); }
    int32_t readLeAudioBufferSize(uint32_t* size) override {
        if (!leAudioBufferSize) return 1;
        *size = *leAudioBufferSize;
        return 0;
    }
    // The last argument is left out of the text, so a test cannot tell its values apart.
    int32_t setLeAudioMode(ZB_HCI_CONNECTION* l, uint8_t mode, bool secondary, bool) override {
        calls.push_back("mode " + n(l) + " " + std::to_string(mode) + "/" + (secondary ? "1" : "0"));
        return 0;
    }
    bool audioCapableBcm() override { return bcm; }
    // Keeps just the latest value; switching on and off again leaves no trace in calls.
    void setLeaStreaming(bool on) override { streamingFlag = on; }
    bool ignoreCertacc() override { return ignoreCertaccSetting; }
    uint16_t hardwareVersion() override { return 7; }
    uint16_t softwareVersion() override { return 3089; }
    // The caller gets the device to own. The list created only remembers the pointer, so an entry
    // must not be used once its device has been deleted.
    LEAAudioDevice* createDevice(LEAAudioDeviceListener* listener) override {
        LEAAudioDevice* device = new LEAAudioDevice(listener, manager_);
        created.push_back(device);
        return device;
    }
    void schedule(uint64_t milliseconds, std::function<void()> block) override {
        timers.push_back({milliseconds, std::move(block)});
    }
    // The block has finished by the time post() returns, so tests need not wait. It also runs
    // under any lock the caller holds.
    void post(std::function<void()> block) override { block(); }
    // Takes ownership and adds the thread at the back. Earlier threads are kept, so a test can
    // still run a cycle on one that has been replaced.
    void startSendThread(LEASendThread* thread) override { threads.emplace_back(thread); }

    // Never started: the test runs their cycles and deletes them.
    std::vector<std::unique_ptr<LEASendThread>> threads;

    std::vector<LEAAudioDevice*> created;

private:
    // Not owned. It is handed to each device created here, so it has to outlive them.
    AudioDeviceManager* manager_;
};

// The plug-in's side of a device's output and input regions.
struct PluginMemory {
    // Each region is mapped separately for the plug-in and for the device. Both mappings show the
    // same memory, so what a test writes into outputRing can be read on the device's side, and the
    // device's input arrives in inputRing.
    hw::Ref<hw::Fd> outputMemory;
    hw::Ref<hw::Fd> inputMemory;
    std::unique_ptr<hw::SharedMapping> output; // the plug-in's view
    std::unique_ptr<hw::SharedMapping> input;
    // The rings work on the memory of the mappings above. Being declared after them, they are
    // destroyed first.
    BT::AudioRingBuffer outputRing;
    BT::AudioRingBuffer inputRing;

    explicit PluginMemory(size_t size = 4096) {
        outputMemory = hw::createSharedMemory(size, "output");
        inputMemory = hw::createSharedMemory(size, "input");
        output = hw::mapSharedMemory(outputMemory);
        input = hw::mapSharedMemory(inputMemory);
        // Both regions are initialized before either ring is attached. This happens once, here;
        // startIO() does not repeat it.
        BT::AudioRingBuffer::initialize(output->data(), output->size());
        BT::AudioRingBuffer::initialize(input->data(), input->size());
        outputRing.attach(output->data(), output->size());
        inputRing.attach(input->data(), input->size());
    }
    // Maps both regions into the device, as StartIO does.
    void startIO(LEAAudioDevice* device) {
        // New mappings are made and handed over at each call, so a test may start a device again
        // while the plug-in's own view stays in place.
        device->attachSharedMemory(hw::mapSharedMemory(outputMemory), hw::mapSharedMemory(inputMemory));
    }
};

} // namespace kelp::lea_testing
