#include "mail/extensions/common/mf_snapshot_client.h"

#include <cmath>
#include <string_view>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/touchviews/tv_bitmap_image.h"

namespace tessel::quillon {

namespace {

prim::Ref<prim::Error> malformed(std::string why) {
    return prim::makeError(MFSnapshotReplyErrorDomain, MFSnapshotReplyErrorMalformed, std::move(why));
}

} // namespace

postdesk::PDRemoteProxyRef MFMessageSnapshotProxy(postdesk::PDRemoteProxy::ErrorHandler connectionErrorHandler) {
    return postdesk::PDHopwireService::remoteProxyForHopwireInterface(
        postdesk::GndHopwireInterface::interfaceWithProtocol(postdesk::PDDMessageSnapshotProtocol,
                                                             postdesk::messageSnapshotProtocolInterface()),
        std::move(connectionErrorHandler));
}

void MFRequestMessageSnapshot(const postdesk::PDRemoteProxyRef& proxy, const char* selector, const std::string& target,
                              const MFMessageScreenshotConfiguration& configuration, MFSnapshotCompletion completion) {
    auto archive = configuration.archivedData();
    if (!archive) {
        if (completion) completion(nullptr, archive.error());
        return;
    }
    const double width = configuration.size().width;
    proxy->invoke(selector, {prim::String::make(target), prim::Data::make(*archive)},
                  [width, completion = std::move(completion)](hopwire::Arguments reply) {
                      auto image = MFSnapshotImageFromReply(reply, width);
                      if (!completion) return;
                      if (image) completion(*image, nullptr);
                      else completion(nullptr, image.error());
                  });
}

prim::Result<std::shared_ptr<tv::TVImage>> MFSnapshotImageFromReply(const hopwire::Arguments& reply, double requestedWidth) {
    if (reply.size() > 1 && reply[1]) {
        if (auto coded = prim::cast<gnd::GndErrorValue>(reply[1]); coded && coded->error()) return coded->error();
        return malformed("the snapshot reply's error is not an error");
    }
    auto data = reply.empty() ? nullptr : prim::cast<prim::Data>(reply[0]);
    if (!data) return malformed("the snapshot reply holds no picture");
    const auto bytes = data->bytes();
    const std::string_view png(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto pixels = tv::TVPNGDataSize(png);
    if (!pixels || pixels->width == 0 || pixels->height == 0) return malformed("the snapshot is not a PNG picture");
    // The application draws at its screen's scale: the width asked for, in
    // points, tells which.
    double scale = requestedWidth > 0 ? static_cast<double>(pixels->width) / requestedWidth : 1;
    if (!std::isfinite(scale) || scale < 0.25 || scale > 8) return malformed("the snapshot's width is not the one asked for");
    auto image = tv::TVBitmapFromPNGData(png, scale, kMFSnapshotMaximumPixels);
    if (!image) return malformed("the snapshot picture does not decode");
    return std::shared_ptr<tv::TVImage>(image);
}

tv::TVEdgeInsets MFSnapshotMargins(tv::TVEdgeInsets systemMinimum, tv::TVUserInterfaceLayoutDirection direction,
                                   bool* corrected) {
    tv::TVEdgeInsets margins = systemMinimum;
    // The system's sides are leading and trailing; the renderer's are left and right.
    if (direction == tv::TVUserInterfaceLayoutDirection::RightToLeft) std::swap(margins.left, margins.right);
    const bool zero = margins.top == 0 || margins.left == 0 || margins.bottom == 0 || margins.right == 0;
    if (corrected) *corrected = zero;
    if (zero) margins = {16, 16, 16, 16};
    return margins;
}

std::string MFErrorUserInfoText(const prim::Ref<prim::Error>& error) {
    if (!error) return "(null)";
    return error->userInfo() ? error->userInfo()->description() : error->description();
}

} // namespace tessel::quillon
