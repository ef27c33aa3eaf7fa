// A device's SDP record cache of 50 records written to its stored form and
// read back, in the same run two ways:
//
//   BM_SdpCachePlainWriteAndRead / BM_SdpCacheWriteAndRead
//
// Each record is what a hands-free or audio record caches: its service
// class, a ServiceClassIDList, a ProtocolDescriptorList ((L2CAP),
// (RFCOMM, channel)) and a service name.
//
// Ours writes the cache's data-element trees with EncodeSdpCache and reads
// the bytes back into trees with DecodeSdpCache, which it then releases.
// The plain side keeps the same records as structs of those four fields and
// writes the same stored bytes with hand-written code, then reads them back
// into the structs, checking every element header it meets, the counts,
// the service classes stored twice and the bytes left over. Before timing,
// the plain side's bytes are compared with ours, and what each side reads
// back with the records written. Both report bytes per second over the
// stored bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/devices/tests/element_builders.h"

namespace {

using namespace kelp::testing;

constexpr int kRecords = 50;
constexpr uint16_t kL2capUuid = 0x0100;
constexpr uint16_t kRfcommUuid = 0x0003;
constexpr const char* kServiceName = "Service";

// The 50 records get 0x1100 to 0x1131. They must stay distinct because readPlain refuses a service
// class it has already read.
uint16_t serviceClassOf(int i) { return static_cast<uint16_t>(0x1100 + i); }
// Keeps channels within 1 to 30, the range RFCOMM allows: record 29 gets 30 and record 30 starts
// again at 1.
uint8_t channelOf(int i) { return static_cast<uint8_t>(1 + i % 30); }

// Builds the cache as element trees. The values must match plainRecords, or checkSameWork stops
// the plain benchmark before any timing. The table has to be passed to ReleaseSdpRecords when
// done.
std::vector<kelp::SdpCacheRecord> records() {
    std::vector<kelp::SdpCacheRecord> out(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        const uint16_t serviceClass = serviceClassOf(i);
        out[i].serviceClass = Uuid(serviceClass);
        out[i].attributes.emplace(0x0001, Seq({Uuid(serviceClass)}));
        // For record 31 this is ((0x0100), (0x0003, 2)). The channel is a one-byte integer because
        // the plain side writes its parameter with size 1, and the sizes are among the bytes
        // compared.
        out[i].attributes.emplace(0x0004,
                                  Seq({Seq({Uuid(kL2capUuid)}), Seq({Uuid(kRfcommUuid), UInt(channelOf(i), 1)})}));
        out[i].attributes.emplace(0x0100, Text(kServiceName));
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

// ---- The plain side ---------------------------------------------------------------------------

// One protocol descriptor: its protocol's 16-bit UUID and, when present, an
// 8-bit parameter (the RFCOMM channel).
struct PlainProtocol {
    uint16_t uuid = 0;
    bool hasParameter = false;
    uint8_t parameter = 0;
    // Compares parameter even when hasParameter is false, so code that fills this struct has to
    // leave parameter at 0 when there is none.
    bool operator==(const PlainProtocol&) const = default;
};

struct PlainRecord {
    uint16_t serviceClass = 0;
    std::vector<uint16_t> classIds;       // attribute 0x0001
    std::vector<PlainProtocol> protocols; // attribute 0x0004
    std::string name;                     // attribute 0x0100
    bool operator==(const PlainRecord&) const = default;
};

std::vector<PlainRecord> plainRecords() {
    std::vector<PlainRecord> out(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        out[i].serviceClass = serviceClassOf(i);
        out[i].classIds = {serviceClassOf(i)};
        out[i].protocols = {{kL2capUuid, false, 0}, {kRfcommUuid, true, channelOf(i)}};
        out[i].name = kServiceName;
    }
    return out;
}

// Element types and attribute ids of the stored form.
constexpr uint8_t kTypeUInt = 1;
constexpr uint8_t kTypeUuid = 3;
constexpr uint8_t kTypeText = 4;
constexpr uint8_t kTypeSeq = 6;
constexpr uint16_t kClassIdList = 0x0001;
constexpr uint16_t kProtocolList = 0x0004;
constexpr uint16_t kName = 0x0100;

// Cursor over a caller-owned buffer, writing integers low byte first. u8, u16 and u32 do no bounds
// check, so room() must be asked first; field16, header, scalar and text do that themselves. A
// failed call may leave part of an element written, so the whole output is then abandoned.
struct PlainWriter {
    uint8_t* out;
    uint32_t capacity;
    uint32_t at = 0;

    // at never passes capacity, so the subtraction cannot wrap, whereas at + n could overflow for
    // a large n.
    bool room(uint32_t n) const { return capacity - at >= n; }
    void u8(uint8_t v) { out[at++] = v; }
    void u16(uint16_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
        at += 2;
    }
    void u32(uint32_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
        out[at + 2] = uint8_t(v >> 16);
        out[at + 3] = uint8_t(v >> 24);
        at += 4;
    }
    bool field16(uint16_t v) {
        if (!room(2)) return false;
        u16(v);
        return true;
    }
    // An element starts with these three bytes: the type, then a 16-bit size. The size counts
    // child elements for a sequence, bytes for text and the nominal value width for a scalar.
    bool header(uint8_t type, uint16_t size) {
        if (!room(3)) return false;
        u8(type);
        u16(size);
        return true;
    }
    // Integers and short UUIDs keep a 4-byte value whatever their size.
    bool scalar(uint8_t type, uint16_t size, uint32_t value) {
        if (!header(type, size) || !room(4)) return false;
        u32(value);
        return true;
    }
    bool text(const std::string& s) {
        // The length must be known to fit the 16-bit size field before it is narrowed, so that
        // test comes first. No terminator is stored: "Service" takes 3 + 7 = 10 bytes.
        if (s.size() > 0xFFFF || !header(kTypeText, uint16_t(s.size())) || !room(uint32_t(s.size()))) return false;
        std::memcpy(out + at, s.data(), s.size());
        at += uint32_t(s.size());
        return true;
    }
};

// Writes a 16-bit record count, then for each record its service class, an attribute count and the
// attributes. With this data a record takes 9 bytes for class and count, 12 for the class list, 32
// for the protocols and 12 for the name, 65 in all, so 50 records make 2 + 50 * 65 = 3252 bytes.
// length is set only on success.
bool writePlain(const std::vector<PlainRecord>& records, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    if (records.empty() || records.size() > 0xFFFF) return false;
    PlainWriter w{buffer, capacity};
    if (!w.field16(uint16_t(records.size()))) return false;
    for (const PlainRecord& r : records) {
        // 3 is the number of attributes written below and must change with them, since the reader
        // loops on it. Their order matters too, as the bytes have to equal the encoder's.
        if (!w.scalar(kTypeUuid, 2, r.serviceClass) || !w.field16(3)) return false;
        if (!w.field16(kClassIdList) || !w.header(kTypeSeq, uint16_t(r.classIds.size()))) return false;
        for (uint16_t uuid : r.classIds)
            if (!w.scalar(kTypeUuid, 2, uuid)) return false;
        if (!w.field16(kProtocolList) || !w.header(kTypeSeq, uint16_t(r.protocols.size()))) return false;
        for (const PlainProtocol& p : r.protocols) {
            if (!w.header(kTypeSeq, p.hasParameter ? 2 : 1) || !w.scalar(kTypeUuid, 2, p.uuid)) return false;
            if (p.hasParameter && !w.scalar(kTypeUInt, 1, p.parameter)) return false;
        }
        if (!w.field16(kName) || !w.text(r.name)) return false;
    }
    *length = w.at;
    return true;
}

// Counterpart of PlainWriter over bytes it does not own. le16 and le32 read without checking, so
// has() must come first. A failed call may leave the cursor inside an element, so readPlain gives
// up rather than resume.
struct PlainReader {
    const uint8_t* in;
    uint32_t length;
    uint32_t at = 0;

    bool has(uint32_t n) const { return length - at >= n; }
    uint16_t le16() const { return uint16_t(in[at] | in[at + 1] << 8); }
    uint32_t le32() const {
        // The casts come before the shifts because a byte would otherwise be promoted to signed
        // int, where 0x80 << 24 does not fit.
        return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
    }
    bool u16(uint16_t* v) {
        if (!has(2)) return false;
        *v = le16();
        at += 2;
        return true;
    }
    bool header(uint8_t type, uint16_t* size) {
        if (!has(3) || in[at] != type) return false;
        at += 1;
        *size = le16();
        at += 2;
        return true;
    }
    // Sequences are never stored empty.
    bool sequence(uint16_t* count) { return header(kTypeSeq, count) && *count != 0; }
    // Accepts only the exact stored size, then reads the 4-byte value and holds it to max. A UUID
    // marked as 2 bytes but holding 0x00010000 is therefore refused instead of being cut to 0.
    bool scalar(uint8_t type, uint16_t size, uint32_t max, uint32_t* value) {
        uint16_t stored = 0;
        if (!header(type, &stored) || stored != size || !has(4)) return false;
        *value = le32();
        at += 4;
        return *value <= max;
    }
    bool uuid16(uint16_t* uuid) {
        uint32_t v = 0;
        if (!scalar(kTypeUuid, 2, 0xFFFF, &v)) return false;
        *uuid = uint16_t(v);
        return true;
    }
    bool text(std::string* s) {
        uint16_t n = 0;
        if (!header(kTypeText, &n) || !has(n)) return false;
        s->assign(reinterpret_cast<const char*>(in + at), n);
        at += n;
        return true;
    }
};

// Expects the id already consumed and the cursor on the attribute's element. An unknown id fails
// the read, since no field could hold it.
bool readAttribute(PlainReader& r, uint16_t id, PlainRecord* record) {
    uint16_t n = 0;
    switch (id) {
    case kClassIdList:
        if (!r.sequence(&n)) return false;
        record->classIds.resize(n);
        for (uint16_t& uuid : record->classIds)
            if (!r.uuid16(&uuid)) return false;
        return true;
    case kProtocolList:
        if (!r.sequence(&n)) return false;
        record->protocols.resize(n);
        for (PlainProtocol& p : record->protocols) {
            uint16_t fields = 0;
            if (!r.sequence(&fields) || fields > 2 || !r.uuid16(&p.uuid)) return false;
            p.hasParameter = fields == 2;
            uint32_t parameter = 0;
            if (p.hasParameter && !r.scalar(kTypeUInt, 1, 0xFF, &parameter)) return false;
            p.parameter = uint8_t(parameter);
        }
        return true;
    case kName: return r.text(&record->name);
    default: return false;
    }
}

// Appends to records, which the callers pass in empty. A failure may leave the records read so far
// in it, so the contents count only after a true result.
bool readPlain(const uint8_t* bytes, uint32_t length, std::vector<PlainRecord>* records) {
    PlainReader r{bytes, length};
    uint16_t count = 0;
    if (!r.u16(&count) || count == 0) return false;
    records->reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        PlainRecord record;
        uint16_t attributes = 0;
        if (!r.uuid16(&record.serviceClass) || !r.u16(&attributes)) return false;
        // A linear scan over the records already read: 50 distinct records cost 0 + 1 + ... + 49 =
        // 1225 comparisons, all of them inside the timed read.
        for (const PlainRecord& earlier : *records)
            if (earlier.serviceClass == record.serviceClass) return false;
        unsigned seen = 0;
        for (uint16_t a = 0; a < attributes; ++a) {
            uint16_t id = 0;
            if (!r.u16(&id)) return false;
            // One bit per known attribute, to refuse a repeated one. Unknown ids share bit 4 with
            // the name, but readAttribute rejects them, so they are never recorded. Attributes may
            // come in any order.
            const unsigned bit = id == kClassIdList ? 1u : id == kProtocolList ? 2u : 4u;
            if ((seen & bit) != 0 || !readAttribute(r, id, &record)) return false;
            seen |= bit;
        }
        records->push_back(std::move(record));
    }
    return r.at == length;
}

// What our trees hold, in the plain structs; false for a shape other than
// the one written.
bool plainFromTrees(const std::vector<kelp::SdpCacheRecord>& trees, std::vector<PlainRecord>* out) {
    for (const kelp::SdpCacheRecord& t : trees) {
        PlainRecord p;
        p.serviceClass = uint16_t(t.serviceClass.value.u32);
        const auto ids = t.attributes.find(kClassIdList);
        const auto protocols = t.attributes.find(kProtocolList);
        const auto name = t.attributes.find(kName);
        // Three attributes in total, with all three ids found, leaves no room for another one. The
        // test also has to come before the iterators are followed below.
        if (t.attributes.size() != 3 || ids == t.attributes.end() || protocols == t.attributes.end() ||
            name == t.attributes.end())
            return false;
        for (uint16_t i = 0; i < ids->second.size; ++i)
            p.classIds.push_back(uint16_t(ids->second.value.elements[i].value.u32));
        for (uint16_t i = 0; i < protocols->second.size; ++i) {
            const ZB_DataElement& d = protocols->second.value.elements[i];
            PlainProtocol protocol{uint16_t(d.value.elements[0].value.u32), d.size == 2, 0};
            if (protocol.hasParameter) protocol.parameter = uint8_t(d.value.elements[1].value.u32);
            p.protocols.push_back(protocol);
        }
        p.name.assign(name->second.value.text, name->second.size);
        out->push_back(std::move(p));
    }
    return true;
}

// Empty when both sides write the same bytes and read back what was
// written; else what differs.
const char* checkSameWork() {
    std::vector<kelp::SdpCacheRecord> table = records();
    const std::vector<uint8_t> ours = storedBytes(table);
    // Only the encoded bytes are needed from here on, so the trees go before an early return can
    // skip the release.
    kelp::ReleaseSdpRecords(&table);
    const std::vector<PlainRecord> plain = plainRecords();
    std::vector<uint8_t> bytes(kelp::kSdpCacheCapacity);
    uint32_t length = 0;
    if (ours.empty() || !writePlain(plain, bytes.data(), kelp::kSdpCacheCapacity, &length))
        return "a cache did not write";
    bytes.resize(length);
    if (bytes != ours) return "the plain stored bytes differ from ours";
    std::vector<PlainRecord> plainBack;
    if (!readPlain(bytes.data(), length, &plainBack) || plainBack != plain)
        return "the plain side read back other records";
    std::vector<kelp::SdpCacheRecord> trees;
    std::vector<PlainRecord> oursBack;
    // The outcome is kept in a variable so the trees are released whether or not it succeeded.
    // plainFromTrees copies the values out, so oursBack stays usable after the release.
    const bool read =
        kelp::DecodeSdpCache(ours.data(), uint32_t(ours.size()), &trees) && plainFromTrees(trees, &oursBack);
    kelp::ReleaseSdpRecords(&trees);
    if (!read || oursBack != plain) return "our side read back other records";
    return "";
}

void BM_SdpCachePlainWriteAndRead(benchmark::State& state) {
    if (const char* problem = checkSameWork(); *problem != '\0') {
        state.SkipWithError(problem);
        return;
    }
    const std::vector<PlainRecord> table = plainRecords();
    // Allocated once, as in the other benchmark, so its cost is not timed. The vector of read
    // records is made afresh in each pass, like the decoded trees.
    std::vector<uint8_t> buffer(kelp::kSdpCacheCapacity);
    uint32_t length = 0;
    for (auto _ : state) {
        if (!writePlain(table, buffer.data(), kelp::kSdpCacheCapacity, &length)) {
            state.SkipWithError("the cache did not write");
            break;
        }
        std::vector<PlainRecord> back;
        if (!readPlain(buffer.data(), length, &back) || back.size() != kRecords) {
            state.SkipWithError("the cache did not read back");
            break;
        }
        benchmark::DoNotOptimize(back.data());
    }
    // length is the same in every pass, so the last one stands for all: 3252 bytes times the
    // iterations.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}
BENCHMARK(BM_SdpCachePlainWriteAndRead);

void BM_SdpCacheWriteAndRead(benchmark::State& state) {
    state.SetLabel("vs BM_SdpCachePlainWriteAndRead; goal <= 3x");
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
        // Releasing is part of the timed work, just as the plain side's records are destroyed
        // within each pass.
        kelp::ReleaseSdpRecords(&back);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
    kelp::ReleaseSdpRecords(&table);
}
BENCHMARK(BM_SdpCacheWriteAndRead);

} // namespace
