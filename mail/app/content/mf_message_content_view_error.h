// A load error as the reader sees it in place of the body: the short page
// for errors that say why the message is not there, none for the others.
#pragma once

#include <optional>

#include "platform/composesheet/mf_message_loading_context_event.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

// GndError(MessageContentView).mf_messageFragment.
std::optional<compose::MFMixedMessageFragment> mf_messageFragment(const prim::Ref<prim::Error>& error);
// The grey italic page around an (unescaped) text.
std::string MFMessageContentNoticePage(const std::string& text);

} // namespace tessel::quillon
