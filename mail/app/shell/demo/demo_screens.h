// Screens of the demo that are not the application's own windows, each
// written as a picture (PNG), its view tree as text and its SVG: the
// hub's banner of a new-mail notification on the locked phone, and the
// list a paired watch gets from the application's watch companion.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/banglemail/banglemail.h"
#include "platform/noticehub/noticehub.h"
#include "platform/primlib/values.h"

namespace tessel::quillon::demo {

// Writes <base>.txt, .svg and .png of the banner; false (said on `log`)
// when one could not be written.
bool writeNotificationScreen(const noticehub::NHBulletinRequest& bulletin, const std::filesystem::path& base,
                             std::ostream& log);

// Asks the watch companion, over the socket a paired watch connects to, for
// the first `count` messages of `mailbox`, as the watch does; the message
// records it hands back, none (said on `log`) when it does not answer in
// `limit`.
std::optional<prim::Ref<prim::Array>> firstMessagesAsTheWatch(const banglemail::BGMKMailbox& mailbox, uint64_t count,
                                                              std::chrono::seconds limit, std::ostream& log);

// The message records as the watch's list of `title`, on a watch's screen:
// a row a message (sender, subject, a dot when unread), as many as fit.
bool writeWatchListScreen(const prim::Array& records, const std::string& title, const std::filesystem::path& base,
                          std::ostream& log);

} // namespace tessel::quillon::demo
