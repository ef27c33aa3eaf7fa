// A device's SDP record cache of 50 records written to its stored form and
// read back, beside a byte copy of the same stored bytes, in the same run:
//
//   BM_SdpCacheByteCopy / BM_SdpCacheWriteAndRead
//
// Each record is what a hands-free or audio record caches: its service
// class, a ServiceClassIDList, a ProtocolDescriptorList ((L2CAP, PSM),
// (RFCOMM, channel)) and a service name. Both report bytes per second over
// the stored bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/devices/tests/element_builders.h"

namespace {

using namespace kelp::testing;

constexpr int kRecords = 50;

std::vector<kelp::SdpCacheRecord> records() {
    std::vector<kelp::SdpCacheRecord> out(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        const uint16_t serviceClass = static_cast<uint16_t>(0x1100 + i);
        out[i].serviceClass = Uuid(serviceClass);
        out[i].attributes.emplace(0x0001, Seq({Uuid(serviceClass)}));
        out[i].attributes.emplace(0x0004, Seq({Seq({Uuid(0x0100)}), Seq({Uuid(0x0003), UInt(1 + i % 30, 1)})}));
        out[i].attributes.emplace(0x0100, Text("Service"));
    }
    return out;
}

std::vector<uint8_t> storedBytes(const std::vector<kelp::SdpCacheRecord>& table) {
    std::vector<uint8_t> bytes(kelp::kSdpCacheCapacity);
    uint32_t length = 0;
    if (!kelp::EncodeSdpCache(table, bytes.data(), kelp::kSdpCacheCapacity, &length)) return {};
    bytes.resize(length);
    return bytes;
}

void BM_SdpCacheByteCopy(benchmark::State& state) {
    std::vector<kelp::SdpCacheRecord> table = records();
    const std::vector<uint8_t> bytes = storedBytes(table);
    kelp::ReleaseSdpRecords(&table);
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_SdpCacheByteCopy);

void BM_SdpCacheWriteAndRead(benchmark::State& state) {
    state.SetLabel("vs BM_SdpCacheByteCopy");
    std::vector<kelp::SdpCacheRecord> table = records();
    std::vector<uint8_t> buffer(kelp::kSdpCacheCapacity);
    uint32_t length = 0;
    for (auto _ : state) {
        if (!kelp::EncodeSdpCache(table, buffer.data(), kelp::kSdpCacheCapacity, &length)) {
            state.SkipWithError("the cache did not write");
            break;
        }
        std::vector<kelp::SdpCacheRecord> back;
        if (!kelp::DecodeSdpCache(buffer.data(), length, &back) || back.size() != kRecords) {
            state.SkipWithError("the cache did not read back");
            break;
        }
        kelp::ReleaseSdpRecords(&back);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
    kelp::ReleaseSdpRecords(&table);
}
BENCHMARK(BM_SdpCacheWriteAndRead);

} // namespace
