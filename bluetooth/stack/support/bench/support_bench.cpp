// Packet encoding through ZB_ByteStream and ZB_MBUF beside memcpy of the same
// bytes, or beside the same fields or fragments handled by hand, and the dispatcher's arm-and-fire cost beside a priority queue of
// the same entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <vector>

#include "bluetooth/stack/support/zb_bytestream.h"
#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_dispatch.h"
#include "bluetooth/stack/support/zb_mbuf.h"

namespace {

constexpr uint16_t kPacket = 1024;

std::vector<uint8_t> Payload() {
  std::vector<uint8_t> v(kPacket);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7);
  return v;
}

// Baseline: the packet copied in and copied out.
void BM_Memcpy1K(benchmark::State& state) {
  auto src = Payload();
  std::vector<uint8_t> wire(kPacket), out(kPacket);
  for (auto _ : state) {
    std::memcpy(wire.data(), src.data(), kPacket);
    benchmark::ClobberMemory();
    std::memcpy(out.data(), wire.data(), kPacket);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPacket);
}
BENCHMARK(BM_Memcpy1K);

// A 4-byte header, then the payload in one put, read back the same way.
void BM_ByteStreamBytes1K(benchmark::State& state) {
  // memcpy is a floor: the stream also checks bounds and writes a header;
  // up to three copies' time for that is fair.
  state.SetLabel("vs BM_Memcpy1K; floor; goal <= 3x");
  auto src = Payload();
  std::vector<uint8_t> wire(kPacket + 4), out(kPacket);
  for (auto _ : state) {
    ZB_ByteStream bs;
    ByteStream_Init(bs, wire.data(), uint16_t(wire.size()));
    ByteStream_Open(bs, BYTESTREAM_WRITE);
    ByteStream_PutUINT16_LE(bs, 0x0040);
    ByteStream_PutUINT16_LE(bs, kPacket);
    ByteStream_PutBytes(bs, src.data(), kPacket);
    ByteStream_Close(bs);
    benchmark::ClobberMemory();
    ByteStream_Open(bs, BYTESTREAM_READ);
    benchmark::DoNotOptimize(ByteStream_GetUINT16_LE(bs));
    uint16_t len = ByteStream_GetUINT16_LE(bs);
    ByteStream_GetBytes(bs, out.data(), len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPacket);
}
BENCHMARK(BM_ByteStreamBytes1K);

// The payload as 256 little-endian 32-bit fields, each put and got.
void BM_ByteStreamFields1K(benchmark::State& state) {
  state.SetLabel("vs BM_HandWrittenFields1K; goal <= 3x");
  std::vector<uint8_t> wire(kPacket);
  uint32_t sum = 0;
  for (auto _ : state) {
    ZB_ByteStream bs;
    ByteStream_Init(bs, wire.data(), kPacket);
    ByteStream_Open(bs, BYTESTREAM_WRITE);
    for (uint32_t i = 0; i < kPacket / 4; ++i) ByteStream_PutUINT32_LE(bs, i * 2654435761u);
    ByteStream_Close(bs);
    benchmark::ClobberMemory();
    ByteStream_Open(bs, BYTESTREAM_READ);
    for (uint32_t i = 0; i < kPacket / 4; ++i) sum += ByteStream_GetUINT32_LE(bs);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPacket);
}
BENCHMARK(BM_ByteStreamFields1K);

// Baseline: the same 256 fields written and read back with shifts by hand.
void BM_HandWrittenFields1K(benchmark::State& state) {
  std::vector<uint8_t> wire(kPacket);
  uint32_t sum = 0;
  for (auto _ : state) {
    uint8_t* w = wire.data();
    for (uint32_t i = 0; i < kPacket / 4; ++i, w += 4) {
      const uint32_t v = i * 2654435761u;
      w[0] = uint8_t(v);
      w[1] = uint8_t(v >> 8);
      w[2] = uint8_t(v >> 16);
      w[3] = uint8_t(v >> 24);
    }
    benchmark::ClobberMemory();
    const uint8_t* r = wire.data();
    for (uint32_t i = 0; i < kPacket / 4; ++i, r += 4)
      sum += uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPacket);
}
BENCHMARK(BM_HandWrittenFields1K);

// How a layer sends: an inline header and trailer around the referenced
// payload of the layer above, nested as its own chain, pulled out at once.
void BM_MbufChain1K(benchmark::State& state) {
  // memcpy is a floor: the chain also links the header, payload and trailer
  // pieces and walks them; up to three copies' time for that is fair.
  state.SetLabel("vs BM_Memcpy1K; floor; goal <= 3x");
  auto src = Payload();
  std::vector<uint8_t> out(kPacket + 8);
  const uint8_t header[4] = {0x40, 0x00, 0x00, 0x04};
  const uint8_t trailer[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  for (auto _ : state) {
    ZB_MBUF_Storage upperStorage, lowerStorage;
    ZB_MBUF* upper = &upperStorage.header;
    ZB_MBUF* lower = &lowerStorage.header;
    ZB_MBUF_Init(upper, 1);
    ZB_MBUF_Append(upper, src.data(), kPacket, ZB_MBUF_REF);
    ZB_MBUF_Init(lower, 3);
    ZB_MBUF_Append(lower, header, 4, ZB_MBUF_COPY);
    ZB_MBUF_AppendMbuf(lower, upper);
    ZB_MBUF_Append(lower, trailer, 4, ZB_MBUF_COPY);
    ZB_MBUF_Rewind(lower);
    benchmark::DoNotOptimize(ZB_MBUF_PullBytes(out.data(), lower, uint16_t(out.size())));
    ZB_MBUF_Reset(lower);
    ZB_MBUF_Reset(upper);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPacket);
}
BENCHMARK(BM_MbufChain1K);

// The same chain cut into segments of state.range(0) bytes, as a transport
// with a small buffer pulls it.
void BM_MbufFragments1K(benchmark::State& state) {
  state.SetLabel("vs BM_GatherFragments1K; goal <= 3x");
  auto src = Payload();
  std::vector<uint8_t> out(kPacket + 8);
  const uint16_t segment = uint16_t(state.range(0));
  const uint8_t header[4] = {0x40, 0x00, 0x00, 0x04};
  for (auto _ : state) {
    ZB_MBUF_Storage storage;
    ZB_MBUF* m = &storage.header;
    ZB_MBUF_Init(m, 2);
    ZB_MBUF_Append(m, header, 4, ZB_MBUF_COPY);
    ZB_MBUF_Append(m, src.data(), kPacket, ZB_MBUF_REF);
    ZB_MBUF_Rewind(m);
    uint8_t* p = out.data();
    for (uint16_t w = ZB_MBUF_Truncate(m, segment); w > 0; w = ZB_MBUF_NextFragment(m, segment)) {
      p += ZB_MBUF_PullBytes(p, m, w);
    }
    benchmark::DoNotOptimize(p);
    ZB_MBUF_Reset(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPacket);
}
BENCHMARK(BM_MbufFragments1K)->Arg(27)->Arg(251);

// Baseline: the same header and payload gathered into one buffer by hand,
// state.range(0) bytes at a time, a segment crossing from one piece into
// the next as the chain's does.
void BM_GatherFragments1K(benchmark::State& state) {
  auto src = Payload();
  std::vector<uint8_t> out(kPacket + 8);
  const size_t segment = size_t(state.range(0));
  const uint8_t header[4] = {0x40, 0x00, 0x00, 0x04};
  struct Piece {
    const uint8_t* data;
    size_t size;
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.data());
    const Piece pieces[2] = {{header, sizeof header}, {src.data(), kPacket}};
    uint8_t* p = out.data();
    size_t piece = 0, at = 0;
    while (piece < 2) {
      for (size_t left = segment; left > 0 && piece < 2;) {
        const size_t n = std::min(left, pieces[piece].size - at);
        std::memcpy(p, pieces[piece].data + at, n);
        p += n;
        at += n;
        left -= n;
        if (at == pieces[piece].size) {
          ++piece;
          at = 0;
        }
      }
    }
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kPacket);
}
BENCHMARK(BM_GatherFragments1K)->Arg(27)->Arg(251);

// ---- Dispatcher ------------------------------------------------------------

constexpr int kEntries = 100000;
uint32_t gTick = 0;
uint64_t gFired = 0;
void BenchClock(ZB_Time* out) {
  out->seconds = gTick / 10;
  out->milliseconds = uint16_t((gTick % 10) * 100);
}
void NoTimer(uint32_t) {}
void Fire(ZB_DispatchArg* arg) { gFired += arg != nullptr ? static_cast<uint8_t*>(arg->data)[0] : 1; }

// 100,000 entries armed with timeouts spread over the next ticks, in
// batches of one table (state.range(0) slots), each batch fired by
// advancing the clock and running the dispatcher.
void BM_DispatchArmFire100k(benchmark::State& state) {
  // The heap is a floor: the dispatcher also keys each entry for cancelling
  // and runs it through its queue.
  state.SetLabel("vs BM_PriorityQueueArmFire100k; floor; goal <= 3x");
  const uint16_t slots = uint16_t(state.range(0));
  static ZB_DispatchConfig config;
  config.numSlots = slots;
  ZB_Dispatch_SetClockForTesting(BenchClock);
  for (auto _ : state) {
    state.PauseTiming();
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_ConfigTable_SetConfig(&config, ZB_CONFIG_DISPATCH);
    ZB_Dispatch_Init(nullptr, NoTimer);
    gFired = 0;
    state.ResumeTiming();
    uint8_t argByte = 1;
    ZB_DispatchArg arg{1, &argByte};
    for (int done = 0; done < kEntries;) {
      const int batch = std::min<int>(slots, kEntries - done);
      for (int i = 0; i < batch; ++i) {
        ZB_Dispatch_RegisterTimedFunc(Fire, &arg, uint16_t(1 + (i * 7) % 16), nullptr);
      }
      gTick += 16;
      ZB_Dispatch_Run();
      done += batch;
    }
    benchmark::DoNotOptimize(gFired);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_DispatchArmFire100k)->Arg(96)->Arg(1024);

// Baseline: the same entries through a binary heap ordered by deadline.
struct HeapEntry {
  uint32_t deadline;
  ZB_DispatchFunc function;
  uint8_t arg;
  bool operator>(const HeapEntry& o) const { return deadline > o.deadline; }
};

void BM_PriorityQueueArmFire100k(benchmark::State& state) {
  const int slots = int(state.range(0));
  for (auto _ : state) {
    std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<HeapEntry>> heap;
    uint32_t now = 0;
    gFired = 0;
    for (int done = 0; done < kEntries;) {
      const int batch = std::min(slots, kEntries - done);
      for (int i = 0; i < batch; ++i) heap.push(HeapEntry{now + 1 + uint32_t(i * 7) % 16, Fire, 1});
      now += 16;
      while (!heap.empty() && heap.top().deadline <= now) {
        HeapEntry e = heap.top();
        heap.pop();
        uint8_t byte = e.arg;
        ZB_DispatchArg a{1, &byte};
        e.function(&a);
      }
      done += batch;
    }
    benchmark::DoNotOptimize(gFired);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_PriorityQueueArmFire100k)->Arg(96)->Arg(1024);

}  // namespace
