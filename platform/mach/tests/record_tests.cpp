// Records written by hand into a port's connection: malformed ones are
// dropped without harm, descriptors they carried are closed, and the port
// goes on delivering what comes next.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/mach/space.h"
#include "platform/mach/tests/test_util.h"

namespace tessel::mach {
namespace {
using namespace testing;
using detail::RecordHeader;
using detail::RecordSlot;

// One packet before it is sent: the payload, and the descriptors that travel beside it as
// ancillary data. It owns those descriptors, and sending only duplicates them, so the test's
// copies stay open until the Raw is destroyed or its fds are cleared.
struct Raw {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
};

// Builds a bare 24-byte message header. In a record the remotePort field holds no port name but a
// reference to a slot, counted from 1, with 0 for none. The size argument changes only what the
// header claims, never the bytes produced, so passing 28 gives a header that disagrees with its
// own image.
std::vector<uint8_t> headerImage(MsgId id, Disposition replyType = 0, uint32_t replyRef = 0, bool complex = false,
                                 MsgSize size = sizeof(MessageHeader)) {
    MessageHeader h{};
    h.bits = msgBits(replyType, 0) | (complex ? kMsgBitsComplex : 0);
    h.size = size;
    h.remotePort = replyRef;
    h.id = id;
    std::vector<uint8_t> v(sizeof h);
    std::memcpy(v.data(), &h, sizeof h);
    return v;
}

// Copies the object's bytes as they lie in memory, padding and host byte order included, so T has
// to be a plain trivially copyable struct or number.
template <class T>
void append(std::vector<uint8_t>& v, const T& x) {
    auto* p = reinterpret_cast<const uint8_t*>(&x);
    v.insert(v.end(), p, p + sizeof x);
}

// image: a complex message with the given descriptors.
std::vector<uint8_t> complexImage(MsgId id, const std::vector<std::vector<uint8_t>>& descriptors,
                                  uint32_t count = ~0u) {
    // The default count of ~0u stands for the true number of descriptors. Any other value is
    // written as given, so complexImage(9, {}, 1000) claims 1000 descriptors in an image of 24 + 4
    // = 28 bytes.
    std::vector<uint8_t> body;
    append(body, MessageBody{count == ~0u ? uint32_t(descriptors.size()) : count});
    for (auto& d : descriptors) body.insert(body.end(), d.begin(), d.end());
    // The size is taken from the body actually built, so a case that lies about the descriptor
    // count still has a header size that agrees with its image, and the count is the one thing
    // wrong.
    auto v = headerImage(id, 0, 0, true, MsgSize(sizeof(MessageHeader) + body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

// The reference sits where a delivered message has the port name: 1 means the record's first slot.
// The disposition has to suit the kind of that slot.
std::vector<uint8_t> portDesc(uint32_t ref, Disposition d) {
    std::vector<uint8_t> v;
    append(v, PortDescriptor{ref, 0, 0, uint8_t(d), kPortDescriptor});
    return v;
}

// The slot reference sits where a delivered message has the region's address. The type can be
// overridden to produce descriptors the decoder has to refuse.
std::vector<uint8_t> oolDesc(uint64_t ref, uint32_t size, uint8_t type = kOOLDescriptor) {
    std::vector<uint8_t> v;
    append(v, OOLDescriptor{ref, 0, 0, 0, type, size});
    return v;
}

// Flags stay zero, and portId is an arbitrary number that claiming() replaces where identity
// matters. The fds argument says how many of the record's descriptors belong to this slot; size
// and offset describe its bytes or its place in the extra area.
RecordSlot slot(uint8_t kind, uint16_t fds, uint32_t size = 0, uint32_t offset = 0) {
    RecordSlot s{};
    s.kind = kind;
    s.fdCount = fds;
    s.size = size;
    s.portId = 12345;
    s.offset = offset;
    return s;
}

// Lays the parts out in wire order: record header, message image, slots, extra bytes. The lengths
// come from the real parts, so a record is consistent unless a caller spoils it afterwards.
// fdCountDelta skews only the declared descriptor count: one descriptor with a delta of -1 is
// declared as none.
Raw record(const std::vector<uint8_t>& image, const std::vector<RecordSlot>& slots = {},
           const std::vector<uint8_t>& extra = {}, std::vector<UniqueFd> fds = {}, int fdCountDelta = 0) {
    Raw r;
    RecordHeader h{detail::kRecordMagic, detail::kRecordVersion, 0, uint32_t(image.size()), uint32_t(slots.size()),
                   uint32_t(extra.size()), uint32_t(int(fds.size()) + fdCountDelta)};
    append(r.bytes, h);
    r.bytes.insert(r.bytes.end(), image.begin(), image.end());
    for (auto& s : slots) append(r.bytes, s);
    r.bytes.insert(r.bytes.end(), extra.begin(), extra.end());
    r.fds = std::move(fds);
    return r;
}

UniqueFd socketEnd() {
    UniqueFd a, b;
    detail::makeRightPair(&a, &b);
    return b; // its peer closes: a dead right, which is still a right
}

UniqueFd region(size_t size, bool seal) {
    UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The fill value lets a test recognise these bytes after the region has been mapped or copied.
    std::vector<uint8_t> bytes(size, 0xab);
    EXPECT_EQ(::write(fd.get(), bytes.data(), size), ssize_t(size));
    // Sealing has to follow the write, since F_SEAL_WRITE refuses later ones. It also needs
    // MFD_ALLOW_SEALING at creation, without which the file accepts no further seals.
    if (seal) ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    return fd;
}

// The read end of a pipe holding `size` bytes of 0xcd, its write end closed.
UniqueFd pipeHolding(size_t size) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    UniqueFd in(ends[0]), out(ends[1]);
    std::vector<uint8_t> bytes(size, 0xcd);
    // Nothing reads the pipe yet, so the size has to fit its buffer (64 KiB by default on Linux)
    // or this blocking write would hang. When the function returns, the write end closes, and a
    // reader gets the bytes followed by end of file.
    EXPECT_EQ(::write(out.get(), bytes.data(), size), ssize_t(size));
    return in;
}

// A Unix socket pair of `type`: the end a record carries, and its peer.
bool socketPair(int type, UniqueFd* carried, UniqueFd* peer) {
    int sv[2];
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv) != 0) return false;
    carried->reset(sv[0]);
    peer->reset(sv[1]);
    return true;
}

// One end of a socket pair of `type`, holding `size` bytes of 0xcd, its
// peer closed.
UniqueFd socketHolding(int type, size_t size) {
    UniqueFd in, out;
    if (!socketPair(type, &in, &out)) return {};
    std::vector<uint8_t> bytes(size, 0xcd);
    // The bytes are queued on the receiving end and stay readable after the sender closes. On
    // SOCK_SEQPACKET they form a single packet. Nothing is sent for size 0, because an empty
    // packet would read like an end of file.
    if (size) EXPECT_EQ(::send(out.get(), bytes.data(), size, MSG_NOSIGNAL), ssize_t(size));
    return in;
}

// A vector built from an initializer list copies its elements, which does not suit an owning
// descriptor, so the one element is moved in.
std::vector<UniqueFd> fdsOf(UniqueFd a) {
    std::vector<UniqueFd> v;
    v.push_back(std::move(a));
    return v;
}

// Sends the record as one message and reports whether all its bytes went. The descriptors are
// duplicated into the message, so r keeps its own. The control buffer has room for 16 of them.
bool writeRaw(int fd, const Raw& r) {
    std::vector<int> fds;
    for (auto& f : r.fds) fds.push_back(f.get());
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
    iovec iov{const_cast<uint8_t*>(r.bytes.data()), r.bytes.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // With no descriptors the control fields stay null and zero, so that no empty SCM_RIGHTS block
    // is sent.
    if (!fds.empty()) {
        m.msg_control = control;
        // The buffer length uses CMSG_SPACE, which counts trailing padding, while cmsg_len below
        // uses CMSG_LEN, which does not: for one descriptor on 64-bit Linux, 24 against 20. It has
        // to be set before CMSG_FIRSTHDR, which returns null when the length is too small for a
        // header.
        m.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* cm = CMSG_FIRSTHDR(&m);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    }
    return ::sendmsg(fd, &m, MSG_NOSIGNAL) == ssize_t(r.bytes.size());
}

// The record is made by a function rather than stored, so its descriptors are opened when its turn
// comes and closed right after it is sent.
struct Case {
    const char* what;
    std::function<Raw()> make;
};

class RecordTest : public ::testing::Test {
protected:
    // One full send and receive on a throwaway port opens whatever the library keeps open, so it
    // is already part of the baseline. The baseline is taken before port_ exists, which is why
    // TearDown destroys port_ before comparing.
    void SetUp() override {
        // Warm up what stays open for the life of the process.
        PortName warm;
        ASSERT_EQ(portAllocateWithSend(&warm), kSuccess);
        ASSERT_EQ(sendWord(warm, 1, 1, kCopySend), kSuccess);
        Received r;
        ASSERT_EQ(receive(warm, r), kSuccess);
        portDestroy(warm);
        names_ = portNameCount();
        fds_ = detail::openDescriptorCount();
        ASSERT_EQ(portAllocateWithSend(&port_), kSuccess);
    }
    void TearDown() override {
        portDestroy(port_);
        // Both counts have to return exactly to the baseline, so a test has to release each name
        // it received or made. This is also what shows that descriptors of dropped records were
        // closed.
        EXPECT_EQ(portNameCount(), names_);
        EXPECT_EQ(detail::openDescriptorCount(), fds_) << "descriptors left behind";
    }
    PortName port_ = 0;
    size_t names_ = 0, fds_ = 0;
};

TEST_F(RecordTest, MalformedRecordsAreDroppedAndThePortGoesOn) {
    // The malformed images that carry an id use 9, and the good message sent after each has id 2,
    // so the id tells which one was delivered. Each entry aims to break one rule and keep the rest
    // of the record consistent.
    const Case cases[] = {
        {"shorter than the record header", [] { return Raw{std::vector<uint8_t>(10, 0), {}}; }},
        {"bad magic",
         [] {
             Raw r = record(headerImage(9));
             // Flipping one bit makes the magic differ whatever its value is.
             r.bytes[0] ^= 1;
             return r;
         }},
        {"image smaller than a message header",
         [] {
             auto img = headerImage(9);
             // Cut before record() measures it, so the declared image length of 20 matches the
             // bytes present and only the 24-byte minimum is missed.
             img.resize(20);
             return record(img);
         }},
        {"header size disagrees with the image", [] { return record(headerImage(9, 0, 0, false, 28)); }},
        {"image size past the bytes",
         [] {
             Raw r = record(headerImage(9));
             // Cut after record() wrote the lengths: 24 image bytes are declared and 20 are there.
             r.bytes.resize(r.bytes.size() - 4);
             return r;
         }},
        {"declared descriptors missing", [] { return record(headerImage(9), {}, {}, {}, 1); }},
        {"descriptors not declared", [] { return record(headerImage(9), {}, {}, fdsOf(socketEnd()), -1); }},
        {"slot never referenced", [] { return record(headerImage(9), {slot(detail::kSlotSend, 1)}, {}, fdsOf(socketEnd())); }},
        {"reply reference out of range",
         [] { return record(headerImage(9, kPortSend, 2), {slot(detail::kSlotSend, 1)}, {}, fdsOf(socketEnd())); }},
        {"reply reference without a reply type",
         [] { return record(headerImage(9, 0, 1), {slot(detail::kSlotSend, 1)}, {}, fdsOf(socketEnd())); }},
        {"descriptor index out of range",
         [] {
             // Reference 5 in a record with a single slot; only 1 would be valid here.
             return record(complexImage(9, {portDesc(5, kPortSend)}), {slot(detail::kSlotSend, 1)}, {},
                           fdsOf(socketEnd()));
         }},
        {"slot referenced twice",
         [] {
             // One slot holds one right and one descriptor, so two references would hand out the
             // same right twice.
             return record(complexImage(9, {portDesc(1, kPortSend), portDesc(1, kPortSend)}),
                           {slot(detail::kSlotSend, 1)}, {}, fdsOf(socketEnd()));
         }},
        {"disposition that does not match its slot",
         [] {
             return record(complexImage(9, {portDesc(1, kPortSendOnce)}), {slot(detail::kSlotSend, 1)}, {},
                           fdsOf(socketEnd()));
         }},
        {"descriptor count larger than the image", [] { return record(complexImage(9, {}, 1000)); }},
        {"descriptor running past the end", [] { return record(complexImage(9, {}, 1)); }},
        {"unknown descriptor type", [] { return record(complexImage(9, {oolDesc(0, 0, 9)})); }},
        {"out-of-line ports are not carried", [] { return record(complexImage(9, {oolDesc(0, 0, 2)})); }},
        {"port slot carrying a file",
         [] {
             // Slot, disposition and counts all agree. Only a look at the descriptor itself shows
             // a memory file where a socket is needed.
             return record(complexImage(9, {portDesc(1, kPortSend)}), {slot(detail::kSlotSend, 1)}, {},
                           fdsOf(region(8, true)));
         }},
        {"receive slot carrying a connected socket as its listener",
         [] {
             RecordSlot s = slot(detail::kSlotReceive, 1, 0, 0);
             // With this flag the slot's single descriptor is taken as the listener, but
             // socketEnd() is one end of a connected pair.
             s.flags = detail::kSlotHasListener;
             return record(complexImage(9, {portDesc(1, kPortReceive)}), {s}, {0}, fdsOf(socketEnd()));
         }},
        {"receive slot with unknown connection flags",
         [] {
             // A receive slot has a flag byte in the extra area for the connection it carries.
             // Here that byte is 0x80, while claiming() uses 0 for a plain send right.
             return record(complexImage(9, {portDesc(1, kPortReceive)}), {slot(detail::kSlotReceive, 1, 0, 0)},
                           {0x80}, fdsOf(socketEnd()));
         }},
        {"region of the wrong size",
         [] {
             // Descriptor and slot agree on 200 bytes, so the mismatch shows only when the file's
             // real length of 100 is looked at.
             return record(complexImage(9, {oolDesc(1, 200)}), {slot(detail::kSlotMemoryFd, 1, 200)}, {},
                           fdsOf(region(100, true)));
         }},
        {"region that is not sealed",
         [] {
             // The sizes all agree and only the seals are absent. Without them the sender could
             // still shrink or rewrite the file while the receiver reads it.
             return record(complexImage(9, {oolDesc(1, 100)}), {slot(detail::kSlotMemoryFd, 1, 100)}, {},
                           fdsOf(region(100, false)));
         }},
        {"region size differs from its descriptor",
         [] {
             // Slot and file agree on 100 bytes, but the message would tell its receiver 64.
             return record(complexImage(9, {oolDesc(1, 64)}), {slot(detail::kSlotMemoryFd, 1, 100)}, {},
                           fdsOf(region(100, true)));
         }},
        {"streamed region that ends early",
         [] {
             // The pipe's write end is already closed, so after 60 of the 100 bytes the reader
             // meets end of file and need not wait.
             return record(complexImage(9, {oolDesc(1, 100)}), {slot(detail::kSlotMemoryStream, 1, 100)}, {},
                           fdsOf(pipeHolding(60)));
         }},
        {"streamed region on a stream socket that ends early",
         [] {
             return record(complexImage(9, {oolDesc(1, 100)}), {slot(detail::kSlotMemoryStream, 1, 100)}, {},
                           fdsOf(socketHolding(SOCK_STREAM, 99)));
         }},
        {"streamed region on a sequenced-packet socket",
         [] {
             // All 100 bytes are present, so the socket type is the one thing wrong: a packet
             // socket keeps message boundaries, and a short read loses the rest of the packet.
             return record(complexImage(9, {oolDesc(1, 100)}), {slot(detail::kSlotMemoryStream, 1, 100)}, {},
                           fdsOf(socketHolding(SOCK_SEQPACKET, 100)));
         }},
        {"streamed region in a memory file",
         [] {
             // The same sealed file would suit kSlotMemoryFd; it is refused because this slot kind
             // expects a stream.
             return record(complexImage(9, {oolDesc(1, 100)}), {slot(detail::kSlotMemoryStream, 1, 100)}, {},
                           fdsOf(region(100, true)));
         }},
        {"streamed region without its descriptor",
         [] {
             return record(complexImage(9, {oolDesc(1, 100)}), {slot(detail::kSlotMemoryStream, 0, 100)});
         }},
        {"in-line region past the extra bytes",
         [] {
             // The region would span bytes 8 to 72 of an extra area that has 32.
             return record(complexImage(9, {oolDesc(1, 64)}), {slot(detail::kSlotMemoryInline, 0, 64, 8)},
                           std::vector<uint8_t>(32));
         }},
        {"empty region with an address", [] { return record(complexImage(9, {oolDesc(1, 0)})); }},
        {"slot of an unknown kind", [] { return record(headerImage(9), {slot(9, 0)}); }},
        {"oversized record", [] { return Raw{std::vector<uint8_t>(detail::kMaxRecordSize + 100, 0), {}}; }},
    };
    for (const auto& c : cases) {
        // A new connection for each case, so that whatever a bad record does to its connection
        // cannot affect the next case.
        UniqueFd raw = rawConnection(port_);
        ASSERT_TRUE(raw) << c.what;
        ASSERT_TRUE(writeRaw(raw.get(), c.make())) << c.what;
        ASSERT_EQ(sendWord(port_, 2, 2, kCopySend), kSuccess);
        Received r;
        ASSERT_EQ(receive(port_, r), kSuccess) << c.what;
        EXPECT_EQ(r.header()->id, 2) << c.what << ": the malformed record was delivered";
        // The two messages came by different routes, so the good one might be received first.
        // Finding nothing more queued rules out a malformed record that arrived behind it.
        EXPECT_EQ(receive(port_, r, 0), kRcvTimedOut) << c.what;
    }
}

// Descriptors refer to slots 1, 2 and 3 in order. The record's descriptors are shared out in slot
// order too: the send slot takes the first, the memory file slot the second, and the in-line slot
// none, so the order of the pushes below matters.
TEST_F(RecordTest, AWellFormedRecordWithRightsAndRegionsIsDelivered) {
    UniqueFd raw = rawConnection(port_);
    std::vector<UniqueFd> fds;
    UniqueFd peer, send;
    // The peer stays open until the test ends, so the right that arrives is a live one.
    ASSERT_TRUE(detail::makeRightPair(&peer, &send));
    fds.push_back(std::move(send));
    fds.push_back(region(5000, true));
    std::vector<uint8_t> extra(16, 0x5a);
    Raw r = record(complexImage(9, {portDesc(1, kPortSend), oolDesc(2, 5000), oolDesc(3, 16)}),
                   {slot(detail::kSlotSend, 1), slot(detail::kSlotMemoryFd, 1, 5000),
                    slot(detail::kSlotMemoryInline, 0, 16, 0)},
                   extra, std::move(fds));
    ASSERT_TRUE(writeRaw(raw.get(), r));
    Received got;
    ASSERT_EQ(receive(port_, got), kSuccess);
    // Has to match the descriptor order in the image above, since the delivered message is read
    // through it in place.
    struct Layout {
        MessageHeader h;
        MessageBody b;
        PortDescriptor port;
        OOLDescriptor big, small;
    };
    auto* m = got.as<Layout>();
    EXPECT_EQ(m->h.id, 9);
    EXPECT_EQ(typeOf(m->port.name), kPortTypeSend);
    // Checking the last byte shows that the region was brought over to its full length.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(m->big.address)[4999], 0xab);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(m->small.address)[15], 0x5a);
    // Releases the send right and both regions the message brought; otherwise TearDown would count
    // the right's name and socket as left behind.
    msgDestroy(&m->h);
}

TEST_F(RecordTest, StreamedRegionsArriveWhetherTheirBytesCameBeforeOrAfterTheRecord) {
    // A pipe written before the record, and a stream socket whose bytes
    // come only once the record is queued (as a sender streams them).
    UniqueFd raw = rawConnection(port_);
    UniqueFd carried, later;
    ASSERT_TRUE(socketPair(SOCK_STREAM, &carried, &later));
    std::vector<UniqueFd> fds;
    fds.push_back(pipeHolding(20000));
    fds.push_back(std::move(carried));
    Raw r = record(complexImage(9, {oolDesc(1, 20000), oolDesc(2, 70000)}),
                   {slot(detail::kSlotMemoryStream, 1, 20000), slot(detail::kSlotMemoryStream, 1, 70000)}, {},
                   std::move(fds));
    ASSERT_TRUE(writeRaw(raw.get(), r));
    // The queued record holds its own duplicates, so from here the test no longer keeps the
    // reading ends open.
    r.fds.clear();
    std::thread writer([&] {
        std::vector<uint8_t> bytes(70000, 0xef);
        // Ten sends of 7000 bytes, each after a 2 ms pause, make the 70000. The receiver therefore
        // has to gather the region over many reads. The chunk has to divide the size evenly, or
        // the last send would run past the buffer.
        for (size_t off = 0; off < bytes.size(); off += 7000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(::send(later.get(), bytes.data() + off, 7000, MSG_NOSIGNAL), 7000);
        }
        later.reset();
    });
    Received got;
    ASSERT_EQ(receive(port_, got), kSuccess);
    // The thread uses `later` by reference, so it has to finish before the test's locals go.
    writer.join();
    struct Layout {
        MessageHeader h;
        MessageBody b;
        OOLDescriptor first, second;
    };
    auto* m = got.as<Layout>();
    const auto* first = reinterpret_cast<const uint8_t*>(m->first.address);
    const auto* second = reinterpret_cast<const uint8_t*>(m->second.address);
    // Counts over the whole region, so a gap, a repeated chunk or bytes from the other stream
    // would show.
    EXPECT_EQ(std::count(first, first + 20000, 0xcd), 20000);
    EXPECT_EQ(std::count(second, second + 70000, 0xef), 70000);
    msgDestroy(&m->h);
}

TEST_F(RecordTest, ASenderThatStallsMidRegionHasItsMessageDroppedAndThePortGoesOn) {
    UniqueFd raw = rawConnection(port_);
    // `stalled` stays open for the whole test, so the receiver sees no end of file after 3 of the
    // 100 bytes. Only its own time limit can end the wait.
    UniqueFd carried, stalled;
    ASSERT_TRUE(socketPair(SOCK_STREAM, &carried, &stalled));
    ASSERT_EQ(::send(stalled.get(), "abc", 3, MSG_NOSIGNAL), 3); // and never the rest
    Raw r = record(complexImage(9, {oolDesc(1, 100)}), {slot(detail::kSlotMemoryStream, 1, 100)}, {},
                   fdsOf(std::move(carried)));
    ASSERT_TRUE(writeRaw(raw.get(), r));
    r.fds.clear();
    // Sent on the same connection, so its arrival shows that dropping the stalled message costs
    // neither the connection nor the records queued behind it.
    ASSERT_TRUE(writeRaw(raw.get(), record(headerImage(2)))); // after it on the same connection
    Received got;
    // The timeout is three times the limit for a stalled region, so that limit can run out and the
    // next record still be read within this one call.
    ASSERT_EQ(receive(port_, got, 3 * detail::kStreamRegionWaitMs), kSuccess);
    EXPECT_EQ(got.header()->id, 2) << "the stalled message was delivered";
    EXPECT_EQ(receive(port_, got, 0), kRcvTimedOut);
}

TEST_F(RecordTest, AnEmptyPacketEndsItsConnection) {
    UniqueFd raw = rawConnection(port_);
    // On a sequenced-packet socket an empty packet makes recv return 0, just as a closed peer
    // does, so the reader takes it for the end of the connection.
    ASSERT_EQ(::send(raw.get(), "", 0, MSG_NOSIGNAL), 0);
    Received r;
    // Besides showing that nothing is delivered, this wait gives the port the chance to read the
    // empty packet and close its end before the next send tests for it.
    EXPECT_EQ(receive(port_, r, 50), kRcvTimedOut);
    EXPECT_LT(::send(raw.get(), "x", 1, MSG_NOSIGNAL), 0) << "the port closed its end";
}

// Calls the decoder directly with a limit that is too small. The record has to stay whole,
// descriptors included, so that it could be decoded again into a larger buffer.
TEST_F(RecordTest, DecoderReportsTooLargeWithoutTakingAnything) {
    detail::RawRecord rec;
    Raw r = record(complexImage(9, {oolDesc(1, 100)}), {slot(detail::kSlotMemoryFd, 1, 100)}, {},
                   fdsOf(region(100, true)));
    rec.bytes = r.bytes;
    rec.fds = std::move(r.fds);
    // Words of 64 bits give the buffer the alignment a message header needs. It holds 128 bytes,
    // well over the limit of 40 passed below, so the refusal comes from the limit alone.
    std::vector<uint64_t> out(16);
    MsgSize needed = 0;
    EXPECT_EQ(detail::decodeRecord(rec, port_, reinterpret_cast<MessageHeader*>(out.data()), 40, kRcvTrailerAudit, &needed),
              kRcvTooLarge);
    // 24 bytes of header, 4 of descriptor count and 16 for the one region descriptor. The audit
    // trailer asked for is not part of this figure.
    EXPECT_EQ(needed, 44u);
    EXPECT_EQ(rec.fds.size(), 1u);
}

// A right's identity is what the kernel says of its socket, never what
// the record that brings it claims: a right the sender made of a socket
// of its own does not become one of ours, nor a service's.
uint64_t idOf(PortName name) {
    auto& sp = detail::Space::instance();
    // The slot belongs to the shared name table, so the lock covers both the look-up and the
    // reading of portId. An unknown name gives 0.
    std::lock_guard<std::mutex> lock(sp.mu);
    detail::Slot* s = sp.find(name);
    return s ? s->portId : 0;
}

// A record carrying one right of `kind` over `fd`, claiming identity `id`.
Raw claiming(uint8_t kind, Disposition d, uint64_t id, UniqueFd fd) {
    // The slot is otherwise well formed, so the claimed identity is the only thing in the record
    // that may not match the socket.
    RecordSlot s = slot(kind, 1, 0, 0);
    s.portId = id;
    std::vector<uint8_t> extra;
    if (kind == detail::kSlotReceive) extra.push_back(0); // one connection, of a send right
    return record(complexImage(9, {portDesc(1, d)}), {s}, extra, fdsOf(std::move(fd)));
}

// Sends the record, receives it on `port` and returns the name its right was given. The caller
// then holds that right and has to release it. Because r is taken by value, the sender's copies of
// the descriptors are gone after the call.
PortName carriedBy(int raw, PortName port, Raw r) {
    EXPECT_TRUE(writeRaw(raw, r));
    Received got;
    EXPECT_EQ(receive(port, got), kSuccess);
    // The first descriptor follows 24 bytes of message header and 4 of descriptor count, hence 28.
    return reinterpret_cast<PortDescriptor*>(reinterpret_cast<uint8_t*>(got.header()) + 28)->name;
}

// Whether a word sent on `name` arrives at `peer`, the socket its sender kept.
bool reaches(PortName name, int peer) {
    // Sends with kCopySend, so the right under test is kept. The packet is already queued when a
    // Unix socket send returns, so the read need not wait, and its contents do not matter.
    if (sendWord(name, 5, 5, kCopySend) != kSuccess) return false;
    uint8_t buf[256];
    return ::recv(peer, buf, sizeof buf, MSG_DONTWAIT) > 0;
}

TEST_F(RecordTest, ASendRightClaimingOneOfOurPortsIsTakenForTheSocketItIs) {
    PortName own = kPortNull;
    ASSERT_EQ(portAllocate(kRightReceive, &own), kSuccess);
    // Sockets a sender may hold: one of its own, and ones into our port that are no send right.
    auto intoOwn = [own](uint8_t flags) {
        // Makes a connection into `own` that is registered with the given flags, and returns the
        // sending end. The receiver's mutex has to be held while the connection is added.
        auto r = detail::receiverOf(own);
        UniqueFd receiving, sending;
        detail::makeRightPair(&receiving, &sending);
        std::lock_guard<std::mutex> lock(r->mu);
        r->addConnectionLocked(std::move(receiving), flags);
        return sending;
    };
    // The function sets `peer` only when the sender keeps the other end. For sockets leading into
    // our own port it stays empty, and the check that a word arrives there is skipped.
    struct Case {
        const char* what;
        std::function<UniqueFd(UniqueFd* peer)> socket;
    };
    const Case cases[] = {
        {"a socket pair of the sender's",
         [](UniqueFd* peer) {
             UniqueFd sending;
             detail::makeRightPair(peer, &sending);
             return sending;
         }},
        {"a send-once right into the port", [&](UniqueFd*) { return intoOwn(detail::kConnSendOnce); }},
        {"a reply channel into the port", [&](UniqueFd*) { return intoOwn(detail::kConnReplyChannel); }},
    };
    UniqueFd raw = rawConnection(port_);
    for (const auto& c : cases) {
        UniqueFd peer;
        PortName got = carriedBy(raw.get(), port_, claiming(detail::kSlotSend, kPortSend, idOf(own), c.socket(&peer)));
        EXPECT_NE(got, own) << c.what;
        // Had the claimed identity been believed, the right would have been merged into the name
        // `own`, which would then hold send as well as receive.
        EXPECT_EQ(typeOf(own), kPortTypeReceive) << c.what << ": our port gained a send right";
        EXPECT_EQ(typeOf(got), kPortTypeSend) << c.what;
        if (peer) EXPECT_TRUE(reaches(got, peer.get())) << c.what << ": the right is the sender's socket";
        EXPECT_EQ(portDeallocate(got), kSuccess) << c.what;
    }
    portDestroy(own);
}

TEST_F(RecordTest, ASendRightClaimingAServicesIdentityDoesNotStandInForIt) {
    // A service socket, and its identity as every holder computes it.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const char name[] = "tessel-mach-test-service";
    // The zero byte left at the start of sun_path puts the name in Linux's abstract namespace, so
    // no file is created or has to be removed.
    std::memcpy(addr.sun_path + 1, name, sizeof name - 1);
    // All bytes within the length count as part of an abstract name, so it has to stop at the last
    // letter: 2 + 1 + 24 = 27. The bind, the connect and the computed identity all have to use
    // this same length.
    const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + sizeof name - 1);
    UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    UniqueFd peer, sending;
    ASSERT_TRUE(detail::makeRightPair(&peer, &sending));
    UniqueFd raw = rawConnection(port_);
    // The record claims the identity of the service address, but its socket is one end of a
    // private pair whose other end is `peer`.
    PortName forged = carriedBy(raw.get(), port_,
                                claiming(detail::kSlotSend, kPortSend, detail::portIdForAddress(&addr, len),
                                         std::move(sending)));
    // A look-up of the service afterwards gets the service.
    UniqueFd client(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // The connection completes against the listen backlog, so a single thread can connect here and
    // accept further down.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    PortName service = kPortNull;
    // This has to come after the carried right. If that right had been entered under the service's
    // identity, this look-up would be given its name instead of a new one.
    ASSERT_EQ(detail::insertSendSocket(std::move(client), &service), kSuccess);
    EXPECT_NE(service, forged);
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // Each right is followed to its socket: words on the looked-up name come out at the accepted
    // connection, and words on the carried one at the pair's other end.
    EXPECT_TRUE(reaches(service, accepted.get())) << "the service's right went to the sender";
    EXPECT_TRUE(reaches(forged, peer.get()));
    portDeallocate(service);
    portDeallocate(forged);
}

TEST_F(RecordTest, AReceiveRightClaimingTheIdentityOfARightWeHoldComesUnderANameOfItsOwn) {
    PortName held = kPortNull, mine = kPortNull;
    UniqueFd heldPeer, heldSend;
    // heldPeer stays open until the test ends, so `held` remains a live send right while its type
    // is checked.
    ASSERT_TRUE(detail::makeRightPair(&heldPeer, &heldSend));
    ASSERT_EQ(detail::insertSendSocket(std::move(heldSend), &held), kSuccess);
    ASSERT_EQ(portAllocate(kRightReceive, &mine), kSuccess);
    struct Case {
        const char* what;
        PortName name;
        PortType type;
    };
    // The names are copied into the table, so it has to come after both rights were made.
    const Case cases[] = {
        {"a send right to a port elsewhere", held, kPortTypeSend},
        {"a receive right of ours", mine, kPortTypeReceive},
    };
    UniqueFd raw = rawConnection(port_);
    for (const auto& c : cases) {
        // `connection` travels inside the receive right as its one connection, while `sending`
        // stays with the test as the far end.
        UniqueFd connection, sending;
        ASSERT_TRUE(detail::makeRightPair(&connection, &sending));
        PortName got = carriedBy(raw.get(), port_,
                                 claiming(detail::kSlotReceive, kPortReceive, idOf(c.name), std::move(connection)));
        EXPECT_NE(got, c.name) << c.what;
        EXPECT_EQ(typeOf(c.name), c.type) << c.what;
        EXPECT_EQ(typeOf(got), kPortTypeReceive) << c.what;
        // What the sender's socket writes arrives at the right it sent.
        ASSERT_TRUE(writeRaw(sending.get(), record(headerImage(7)))) << c.what;
        Received r;
        ASSERT_EQ(receive(got, r), kSuccess) << c.what;
        EXPECT_EQ(r.header()->id, 7) << c.what;
        portDestroy(got);
    }
    // A send right is given up with portDeallocate, while a receive right goes with portDestroy,
    // as in the loop above.
    portDeallocate(held);
    portDestroy(mine);
}

} // namespace
} // namespace tessel::mach
