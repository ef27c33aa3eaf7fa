/*
 * Draws two screens off the application's own path, a notification banner and a watch's message
 * list, and fetches the records for the latter. Both drawing functions build a fresh window from
 * fixed frames in points and hand it to one writer, which settles it and saves it as text, SVG and
 * PNG. The fetch plays the watch's side of the companion's Unix socket: one request goes out, then
 * frames are read until the matching reply or the time limit. Its array of records is what the
 * list drawing takes, so a caller fetches first and draws afterwards. Failures come back as false
 * or an empty optional, with a line on the log.
 */
#include "mail/app/shell/demo/demo_screens.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "mail/app/services/watch/mf_bangle_records.h"
#include "platform/banglemail/bangle_message_content.h"
#include "platform/banglemail/bangle_sync_provider.h"
#include "platform/banglemail/bangle_watch_wire.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_animation.h"

namespace tessel::quillon::demo {

namespace {

// The phone's screen and the banner's place on it, in points.
constexpr double kPhoneWidth = 390;
constexpr double kPhoneHeight = 844;
constexpr double kBannerInset = 8;
constexpr double kBannerTop = 59;
constexpr double kIconSize = 38;
// A watch's screen: as wide as the companion takes a paired watch's screen
// to be when it has not said otherwise.
constexpr double kWatchHeight = 224;
// The title strip's height is also where the first row starts; rows then follow at the row
// height's pitch, which includes a gap of 4 points.
constexpr double kWatchTitleHeight = 34;
constexpr double kWatchRowHeight = 46;

std::shared_ptr<tv::TVLabel> label(const std::string& text, tv::TVFont font, tv::TVColor color, const tv::TVRect& frame,
                                   int64_t lines = 1) {
    auto l = std::make_shared<tv::TVLabel>(frame);
    l->setText(text);
    l->setFont(font);
    l->setTextColor(color);
    l->setNumberOfLines(lines);
    return l;
}

// Replaces what was at the path. The flush comes before the answer because a write may sit in the
// stream's buffer until then; a file that could not be opened also ends as false here.
bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ofstream::binary | std::ofstream::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// The window's three pictures at <base>.txt, .svg and .png.
bool writeScreen(tv::TVWindow& window, const std::filesystem::path& base, std::ostream& log) {
    // The screen as it comes to rest: what moves is drawn where it ends.
    tv::TVRenderLoop::shared().waitForAnimationsToEnd();
    // Layout comes after the wait, so that all three pictures are taken from the same settled
    // frames.
    window.layoutIfNeeded();
    bool ok = writeFile(base.string() + ".txt", tv::TVViewTreeDump(window));
    // `ok` stands last in the condition so that the SVG is still written when the text failed; the
    // other way round, the first failure would skip the rest.
    ok = writeFile(base.string() + ".svg", tv::TVViewTreeSVG(window)) && ok;
    const std::string png = tv::TVViewTreePNG(window);
    // An empty PNG counts as a failure and leaves the path untouched, so a .png of an earlier run
    // can still be there after a false answer.
    ok = !png.empty() && writeFile(base.string() + ".png", png) && ok;
    if (!ok) log << "quillon_demo: could not write " << base.string() << ".txt / .svg / .png\n";
    return ok;
}

// A socket that closes itself.
struct Socket {
    // -1 means nothing to close, which covers a failed socket(). The holder owns the descriptor: a
    // copy would close the same number twice.
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

bool writeNotificationScreen(const noticehub::NHBulletinRequest& bulletin, const std::filesystem::path& base,
                             std::ostream& log) {
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, kPhoneWidth, kPhoneHeight));
    // The locked phone's dark wallpaper, the banner light over it.
    window->setBackgroundColor(tv::TVColor::colorWithRedGreenBlueAlpha(0.11, 0.15, 0.24, 1));
    const double width = kPhoneWidth - 2 * kBannerInset;
    // Text starts right of the icon: 14 + 38 + 10 = 62. With a banner 390 - 16 = 374 wide, 374 -
    // 62 - 14 = 298 is left for it.
    const double textLeft = 14 + kIconSize + 10;
    const double textWidth = width - textLeft - 14;
    auto banner = std::make_shared<tv::TVView>(tv::TVRect(kBannerInset, kBannerTop, width, 104));
    banner->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(0.96, 1));
    banner->setCornerRadius(20);
    // Keeps subviews inside the rounded corners too.
    banner->setClipsToBounds(true);
    // Applications have no pictures of their own here: the mail icon is an
    // envelope on the system's blue.
    auto icon = std::make_shared<tv::TVView>(tv::TVRect(14, 14, kIconSize, kIconSize));
    icon->setBackgroundColor(tv::TVColor::systemBlueColor());
    icon->setCornerRadius(9);
    auto envelope = std::make_shared<tv::TVImageView>(tv::TVImage::imageNamed("InboxMbox", {24, 24}));
    // Centred by hand: (38 - 24) / 2 = 7 on each side, so a change of the icon's size has to
    // change this frame as well.
    envelope->setFrame(tv::TVRect(7, 7, 24, 24));
    envelope->setTintColor(tv::TVColor::whiteColor());
    icon->addSubview(envelope);
    banner->addSubview(icon);
    const auto dark = tv::TVColor::blackColor();
    const auto grey = tv::TVColor::colorWithWhiteAlpha(0.45, 1);
    // The hub's time of a bulletin just delivered: the same at every run.
    banner->addSubview(label("now", tv::TVFont::systemFontOfSize(13), grey, tv::TVRect(width - 14 - 30, 13, 30, 18)));
    // The title gives up 34 points to the time: it ends at 62 + 264 = 326, and "now" starts at 374
    // - 44 = 330.
    banner->addSubview(label(bulletin.title, tv::TVFont::boldSystemFontOfSize(15), dark,
                             tv::TVRect(textLeft, 12, textWidth - 34, 20)));
    banner->addSubview(label(bulletin.subtitle, tv::TVFont::systemFontOfSizeWeight(15, tv::TVFontWeight::Semibold), dark,
                             tv::TVRect(textLeft, 32, textWidth, 20)));
    // Two lines at most, ending at 52 + 40 = 92, which leaves the 104-point banner the same 12
    // points below as above the title. A bulletin without a message gets an empty label.
    banner->addSubview(label(bulletin.message.value_or(""), tv::TVFont::systemFontOfSize(15), dark,
                             tv::TVRect(textLeft, 52, textWidth, 40), 2));
    window->addSubview(banner);
    return writeScreen(*window, base, log);
}

// Blocks its caller for the wait. In the demo that is a step of runQuillon, whose own 120 s
// deadline is not looked at until this returns, so `limit` adds to that run's time.
std::optional<prim::Ref<prim::Array>> firstMessagesAsTheWatch(const banglemail::BGMKMailbox& mailbox, uint64_t count,
                                                              std::chrono::seconds limit, std::ostream& log) {
    const std::string path = banglemail::BGMKWatchSocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, since the terminating zero copied below needs the last byte.
    if (path.size() >= sizeof addr.sun_path) {
        log << "quillon_demo: watch: the socket path is too long: " << path << "\n";
        return std::nullopt;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Closed on every return below by its destructor; close-on-exec keeps it out of programs this
    // process starts.
    Socket watch{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (watch.fd < 0 || ::connect(watch.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        log << "quillon_demo: watch: cannot connect to " << path << ": " << std::strerror(errno) << "\n";
        return std::nullopt;
    }
    auto request = prim::dict({{"request", "firstMessages"}, {"count", int64_t(count)}});
    request->set("mailboxes", banglemail::wire::encodeMailboxes({mailbox}));
    if (!banglemail::wire::writeFrame(watch.fd, *request)) {
        log << "quillon_demo: watch: the companion closed the link\n";
        return std::nullopt;
    }
    // Other events (pushes of the library's changes) may come first.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Worked out anew each turn, so unrelated events do not extend the wait. It is cut to
        // whole milliseconds: with 0.4 ms left it is 0 and the loop ends.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready{watch.fd, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0) break;
        auto frame = banglemail::wire::readFrame(watch.fd);
        if (!frame) break;
        auto event = banglemail::wire::decodePayload(*frame);
        // A frame that does not decode, or another event, is passed over and the next one awaited.
        // The named reply settles it either way: without a "messages" array the loop ends.
        if (event && event->getString("event") == "replyWithFirstMessages") {
            if (auto messages = event->getArray("messages")) return messages;
            break;
        }
    }
    // Reached by running out of time, but also by a failed poll, an unreadable frame or a reply
    // without messages.
    log << "quillon_demo: watch: the companion did not hand the first messages in " << limit.count() << " s\n";
    return std::nullopt;
}

bool writeWatchListScreen(const prim::Array& records, const std::string& title, const std::filesystem::path& base,
                          std::ostream& log) {
    const double width = banglemail::BGMKCurrentPairedDeviceInfo().screenWidth;
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, width, kWatchHeight));
    window->setBackgroundColor(tv::TVColor::blackColor());
    const auto white = tv::TVColor::whiteColor();
    const auto grey = tv::TVColor::colorWithWhiteAlpha(0.62, 1);
    window->addSubview(label(title, tv::TVFont::boldSystemFontOfSize(17), tv::TVColor::systemBlueColor(),
                             tv::TVRect(12, 8, width - 24, 22)));
    double top = kWatchTitleHeight;
    // Only whole rows are drawn: tops at 34, 80, 126 and 172 fit, the last ending at 218 of 224,
    // and a fifth would end at 264. The row's top moves on in the loop header, so a skipped record
    // leaves its place blank.
    for (size_t i = 0; i < records.size() && top + kWatchRowHeight <= kWatchHeight; ++i, top += kWatchRowHeight) {
        auto record = records.get<prim::Dictionary>(i);
        if (!record) continue;
        auto row = std::make_shared<tv::TVView>(tv::TVRect(4, top, width - 8, kWatchRowHeight - 4));
        row->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(0.14, 1));
        row->setCornerRadius(9);
        std::string sender = "-";
        if (auto from = record->getDict("from")) {
            sender = from->getString("displayName").value_or("");
            if (sender.empty()) sender = from->getString("address").value_or("-");
        }
        // The status is a set of bits, so only the unread one is tested; a record without a status
        // counts as read.
        if (record->getInt("status").value_or(0) & BGMKMailItemStatusUnread) {
            auto dot = std::make_shared<tv::TVView>(tv::TVRect(5, 10, 6, 6));
            dot->setBackgroundColor(tv::TVColor::systemBlueColor());
            dot->setCornerRadius(3);
            row->addSubview(dot);
        }
        // Text starts at 14 with or without the dot, which ends at 5 + 6 = 11, so read and unread
        // rows line up.
        row->addSubview(label(sender, tv::TVFont::boldSystemFontOfSize(14), white, tv::TVRect(14, 3, width - 30, 18)));
        row->addSubview(label(record->getString("subject").value_or(""), tv::TVFont::systemFontOfSize(13), grey,
                              tv::TVRect(14, 21, width - 30, 17)));
        window->addSubview(row);
    }
    return writeScreen(*window, base, log);
}

} // namespace tessel::quillon::demo
