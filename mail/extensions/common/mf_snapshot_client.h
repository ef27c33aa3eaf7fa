// What the notification content and preview extensions share of asking the
// mail application for a picture of a message: the proxy of its snapshot
// service, the request with a screenshot configuration, the reply's picture,
// and the margins they ask it to be drawn with.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mail/app/services/exported/mf_message_screenshot_configuration.h"
#include "mail/extensions/common/pd_hopwire_service.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// A reply that is not the picture the request asked for.
inline constexpr const char* MFSnapshotReplyErrorDomain = "MFSnapshotReplyErrorDomain";
inline constexpr int64_t MFSnapshotReplyErrorMalformed = 1;

// The largest picture taken from a reply, in pixels (a phone screen's width
// at scale 3 by eight screens).
inline constexpr uint64_t kMFSnapshotMaximumPixels = 1170ull * 2532 * 8;

using MFSnapshotCompletion = std::function<void(std::shared_ptr<tv::TVImage>, prim::Ref<prim::Error>)>;

postdesk::PDRemoteProxyRef MFMessageSnapshotProxy(postdesk::PDRemoteProxy::ErrorHandler connectionErrorHandler);

// Sends `selector` (by library identifier or by message URL) with `target`;
// the completion runs once with the picture or an error, on a thread of the
// client; never when the connection fails (its handler runs instead).
void MFRequestMessageSnapshot(const postdesk::PDRemoteProxyRef& proxy, const char* selector, const std::string& target,
                              const MFMessageScreenshotConfiguration& configuration, MFSnapshotCompletion completion);

// The picture of a reply of the snapshot service, in points of the width
// asked for; the service's error, or a reply error for anything that is not
// a PNG of a sensible size.
prim::Result<std::shared_ptr<tv::TVImage>> MFSnapshotImageFromReply(const hopwire::Arguments& reply, double requestedWidth);

// The margins a snapshot is drawn with: the system's least margins, with
// their leading and trailing sides put left and right by the layout
// direction; 16 on every side when any side is 0. `corrected` tells which.
tv::TVEdgeInsets MFSnapshotMargins(tv::TVEdgeInsets systemMinimum, tv::TVUserInterfaceLayoutDirection direction,
                                   bool* corrected);

// An error's user information as the extensions log it (the error itself
// when it has none; "(null)" for none).
std::string MFErrorUserInfoText(const prim::Ref<prim::Error>& error);

} // namespace tessel::quillon
