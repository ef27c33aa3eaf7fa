// A profile over the recording environment, with earpieces brought to the
// states the tests start from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "bluetooth/server/audio/lea/tests/lea_test_support.h"

namespace kelp::lea_testing {

// Capability flags an earpiece announces.
constexpr uint8_t kOutput = 0x01;
constexpr uint8_t kStereo = 0x04;
constexpr uint8_t kRight = 0x08;
constexpr uint8_t kMixing = 0x10;
constexpr uint8_t kStreamReady = 0x20;

class LEAProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
        manager_ = std::make_unique<AudioDeviceManager>(AudioDeviceManager::Options{"", self});
        env_ = std::make_unique<FakeEnvironment>(manager_.get());
        profile_ = std::make_unique<LEAProfile>(env_.get());
        for (uintptr_t i = 1; i <= 4; ++i) env_->devices[link(i)] = uuidOf(uint8_t(i));
    }
    void TearDown() override {
        env_->threads.clear();
        profile_.reset();
        manager_.reset();
    }

    LEASession* session(uintptr_t l) {
        LEAProfile::Lock lock(profile_.get());
        return profile_->findSession(link(l));
    }
    uint32_t protocol(uintptr_t l) {
        LEASession* s = session(l);
        return s ? s->protocolState : 99;
    }
    uint32_t linkState(uintptr_t l) {
        LEASession* s = session(l);
        return s ? s->linkState : 99;
    }
    LEAAudioDevice* device() {
        LEAAudioContext* c = profile_->audioContext();
        return c ? c->device : nullptr;
    }

    // Version, capabilities and codec list: the set-up completes.
    void checkIn(uintptr_t l, uint8_t maxPacketSize, uint8_t flags, const std::vector<uint8_t>& codecs = {1, 4, 5},
                 uint16_t company = 76) {
        profile_->handleVersion(link(l), 1, company, 2, 3);
        profile_->handleCapabilities(link(l), maxPacketSize, flags);
        profile_->handleSupportedCodecList(link(l), codecs.data(), codecs.size());
    }

    // From a checked-in pair to streaming: the plug-in selects the codec
    // and starts I/O; encryption, codec ready and the link follow.
    void stream(const std::vector<uintptr_t>& links, uint8_t codecId, uint16_t interval) {
        for (uintptr_t l : links) env_->intervals[link(l)] = interval;
        profile_->selectCodec(device(), codecId);
        memory_.startIO(device());
        for (uintptr_t l : links) profile_->handleEncryptionRefreshed(link(l));
        for (uintptr_t l : links) profile_->handleCodecReady(link(l), 100);
    }

    LEASendThread* thread() { return env_->threads.empty() ? nullptr : env_->threads.back().get(); }

    std::unique_ptr<AudioDeviceManager> manager_;
    std::unique_ptr<FakeEnvironment> env_;
    std::unique_ptr<LEAProfile> profile_;
    PluginMemory memory_;
};

} // namespace kelp::lea_testing
