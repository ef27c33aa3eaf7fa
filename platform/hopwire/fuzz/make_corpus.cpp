// Writes the seed corpus of hopwire_decode_fuzz into the directory given:
// each file is a descriptor count byte followed by one encoded frame.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/hopwire/wire.h"

using namespace tessel::hopwire;

namespace {

bool write(const std::filesystem::path& dir, const char* name, const wire::Header& h, const Ref<Dictionary>& m) {
    auto e = wire::encode(h, *m);
    if (!e) {
        std::fprintf(stderr, "%s: %s\n", name, e.error()->description().c_str());
        return false;
    }
    std::ofstream out(dir / name, std::fstream::binary);
    out.put(static_cast<char>(e->fds.size()));
    out.write(reinterpret_cast<const char*>(e->bytes.data()), static_cast<std::streamsize>(e->bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    bool ok = true;

    wire::Header request;
    request.flags = wire::kWantsReply;
    request.serial = 1;
    ok &= write(dir, "request", request,
                dict({{"kMsgId", "RunBuiltinScript"}, {"kMsgArgs", dict({{"script", "boot"}})}}));

    wire::Header reply;
    reply.flags = wire::kIsReply;
    reply.serial = 7;
    reply.replyTo = 1;
    ok &= write(dir, "reply", reply, dict({{"result", 0}, {"manufacturer", -1}, {"firmware", ""}}));

    wire::Header event;
    event.serial = 3;
    auto all = dict({{"null", nullptr},
                     {"bool", true},
                     {"int64", std::numeric_limits<int64_t>::min()},
                     {"uint64", std::numeric_limits<uint64_t>::max()},
                     {"double", 0.5},
                     {"string", "text"},
                     {"list", array({1, "two", array(), dict({{"k", false}})})}});
    all->setDate("date", 7.5e8);
    all->setData("data", std::vector<uint8_t>{0, 1, 2, 255});
    all->setUUID("uuid", UUID::Bytes{0xe6, 0x21, 0xe1, 0xf8, 0xc3, 0x6c, 0x49, 0x5a, 0x93, 0xfc, 0x0c, 0x24, 0x7a, 0x3e, 0x6e, 0x5f});
    ok &= write(dir, "every_type", event, all);

    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    auto withFds = dict({{"kSHMsgId", 26}});
    withFds->setFd("a", devNull);
    withFds->set("b", array({Fd::make(devNull)}));
    ok &= write(dir, "descriptors", event, withFds);
    ::close(devNull);

    auto deep = Dictionary::make();
    auto at = deep;
    for (size_t i = 1; i < wire::kMaxDepth; ++i) {
        auto next = Dictionary::make();
        at->set("d", next);
        at = next;
    }
    ok &= write(dir, "deepest", event, deep);
    return ok ? 0 : 1;
}
