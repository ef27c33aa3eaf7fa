#include "mail/app/services/mf_bangle_server.h"

namespace tessel::quillon {

std::shared_ptr<MFBangleServer> MFBangleServer::sharedInstance() {
    static std::shared_ptr<MFBangleServer> server(new MFBangleServer());
    return server;
}

} // namespace tessel::quillon
