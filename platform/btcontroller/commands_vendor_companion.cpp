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

// The command's last byte is the setting; it stays with the link.
template <size_t Length, Transport Kind, uint8_t Link::*Setting>
void keepOnLink(Core::Impl& c, const Command& cmd) {
    if (!length(c, cmd, Length)) return;
    Link* link = liveLink(c, cmd, Kind);
    if (link == nullptr) return;
    link->*Setting = cmd.params[Length - 1];
    ok(c, cmd);
}

void companionMode(Core::Impl& c, const Command& cmd) { keepOnLink<5, Transport::Le, &Link::companionMode>(c, cmd); }

void bidirectionalMaxPower(Core::Impl& c, const Command& cmd) {
    keepOnLink<3, Transport::BrEdr, &Link::bidirectionalMaxPower>(c, cmd);
}

} // namespace tessel::btc::vendor
