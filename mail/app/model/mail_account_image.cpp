/*
 * Turns a set holding exactly one account into that account's icon, going from the account's icon
 * name through a process-wide cache to the PNG in the bundle and its icon rendering.
 */
#include "mail/app/model/mail_account_image.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/touchviews/touchviews_file_image.h"
#include "platform/touchviews/tv_application_icon.h"

namespace tessel::quillon {

namespace {
// The settings format of application icons.
constexpr int kAccountImageIconFormat = 0;
} // namespace

tv::TVImagePtr accountImageForAccountsBundle(const std::set<mail::MailAccountRef>& accounts, const gnd::GndBundle& bundle) {
    // The size test comes first, since begin() of an empty set may not be dereferenced; a single
    // null account also gives no image.
    if (accounts.size() != 1 || !*accounts.begin()) return nullptr;
    const std::string name = (*accounts.begin())->iconString();
    if (name.empty()) return nullptr;
    // A null entry marks an image the bundle lacks.
    static std::mutex mutex;
    static std::map<std::string, tv::TVImagePtr> cache;
    // Held through the loading too, so two threads asking for the same new name do not both read
    // and render it.
    std::lock_guard lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    tv::TVImagePtr image;
    const auto path = bundle.pathForResource(name, "png");
    if (auto file = path.empty() ? nullptr : tv::TVImageWithContentsOfFile(path.string()))
        image = tv::TVApplicationIconImageForImageFormatPrecomposed(file, kAccountImageIconFormat, true);
    cache.emplace(name, image);
    return image;
}

tv::TVImagePtr accountImageForAccounts(const std::set<mail::MailAccountRef>& accounts) {
    return accountImageForAccountsBundle(accounts, gnd::GndBundle::mainBundle());
}

} // namespace tessel::quillon
