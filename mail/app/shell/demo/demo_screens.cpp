#include "mail/app/shell/demo/demo_screens.h"

#include <fstream>
#include <memory>
#include <string>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_dump.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon::demo {

namespace {

// The phone's screen and the banner's place on it, in points.
constexpr double kPhoneWidth = 390;
constexpr double kPhoneHeight = 844;
constexpr double kBannerInset = 8;
constexpr double kBannerTop = 59;
constexpr double kIconSize = 38;

std::shared_ptr<tv::TVLabel> label(const std::string& text, tv::TVFont font, tv::TVColor color, const tv::TVRect& frame,
                                   int64_t lines = 1) {
    auto l = std::make_shared<tv::TVLabel>(frame);
    l->setText(text);
    l->setFont(font);
    l->setTextColor(color);
    l->setNumberOfLines(lines);
    return l;
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ofstream::binary | std::ofstream::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// The window's three pictures at <base>.txt, .svg and .png.
bool writeScreen(tv::TVWindow& window, const std::filesystem::path& base, std::ostream& log) {
    window.layoutIfNeeded();
    bool ok = writeFile(base.string() + ".txt", tv::TVViewTreeDump(window));
    ok = writeFile(base.string() + ".svg", tv::TVViewTreeSVG(window)) && ok;
    const std::string png = tv::TVViewTreePNG(window);
    ok = !png.empty() && writeFile(base.string() + ".png", png) && ok;
    if (!ok) log << "quillon_demo: could not write " << base.string() << ".txt / .svg / .png\n";
    return ok;
}

} // namespace

bool writeNotificationScreen(const noticehub::NHBulletinRequest& bulletin, const std::filesystem::path& base,
                             std::ostream& log) {
    auto window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, kPhoneWidth, kPhoneHeight));
    // The locked phone's dark wallpaper, the banner light over it.
    window->setBackgroundColor(tv::TVColor::colorWithRedGreenBlueAlpha(0.11, 0.15, 0.24, 1));
    const double width = kPhoneWidth - 2 * kBannerInset;
    const double textLeft = 14 + kIconSize + 10;
    const double textWidth = width - textLeft - 14;
    auto banner = std::make_shared<tv::TVView>(tv::TVRect(kBannerInset, kBannerTop, width, 104));
    banner->setBackgroundColor(tv::TVColor::colorWithWhiteAlpha(0.96, 1));
    banner->setCornerRadius(20);
    banner->setClipsToBounds(true);
    // Applications have no pictures of their own here: the mail icon is an
    // envelope on the system's blue.
    auto icon = std::make_shared<tv::TVView>(tv::TVRect(14, 14, kIconSize, kIconSize));
    icon->setBackgroundColor(tv::TVColor::systemBlueColor());
    icon->setCornerRadius(9);
    auto envelope = std::make_shared<tv::TVImageView>(tv::TVImage::imageNamed("InboxMbox", {24, 24}));
    envelope->setFrame(tv::TVRect(7, 7, 24, 24));
    envelope->setTintColor(tv::TVColor::whiteColor());
    icon->addSubview(envelope);
    banner->addSubview(icon);
    const auto dark = tv::TVColor::blackColor();
    const auto grey = tv::TVColor::colorWithWhiteAlpha(0.45, 1);
    // The hub's time of a bulletin just delivered: the same at every run.
    banner->addSubview(label("now", tv::TVFont::systemFontOfSize(13), grey, tv::TVRect(width - 14 - 30, 13, 30, 18)));
    banner->addSubview(label(bulletin.title, tv::TVFont::boldSystemFontOfSize(15), dark,
                             tv::TVRect(textLeft, 12, textWidth - 34, 20)));
    banner->addSubview(label(bulletin.subtitle, tv::TVFont::systemFontOfSizeWeight(15, tv::TVFontWeight::Semibold), dark,
                             tv::TVRect(textLeft, 32, textWidth, 20)));
    banner->addSubview(label(bulletin.message.value_or(""), tv::TVFont::systemFontOfSize(15), dark,
                             tv::TVRect(textLeft, 52, textWidth, 40), 2));
    window->addSubview(banner);
    return writeScreen(*window, base, log);
}

} // namespace tessel::quillon::demo
