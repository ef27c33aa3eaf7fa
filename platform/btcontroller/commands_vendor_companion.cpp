// The companion-link vendor commands of both families: what the host sets
// on a link is kept with the link, and only a live link of the right kind
// takes it.
#include "platform/btcontroller/commands_vendor.h"

namespace tessel::btc::vendor {

namespace st = hci::status;

namespace {
Link* liveLink(Core::Impl& c, const Command& cmd, Transport transport) {
    Reader r(cmd.params);
    Link* link = c.links.byHandle(r.u16() & 0x0FFF);
    if (link == nullptr || link->transport != transport) {
        fail(c, cmd, st::kUnknownConnectionId);
        return nullptr;
    }
    return link;
}
} // namespace

void companionMode(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 5)) return;
    Link* link = liveLink(c, cmd, Transport::Le);
    if (link == nullptr) return;
    link->companionMode = cmd.params[4];
    ok(c, cmd);
}

void bidirectionalMaxPower(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, 3)) return;
    Link* link = liveLink(c, cmd, Transport::BrEdr);
    if (link == nullptr) return;
    link->bidirectionalMaxPower = cmd.params[2];
    ok(c, cmd);
}

} // namespace tessel::btc::vendor
