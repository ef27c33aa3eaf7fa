// A second device for the favourites cloud-sync tests: its own TESSEL_ROOT
// (accounts, library, favourites file) whose synced-preferences folder is
// the first device's, so both see one key-value store.
//
//   quillon_favorites_device <account id> <email> <mailbox path>... -- <command> [<path>]
//     list            merge the whole store, print each favourite mailbox's path
//     add <path>      make the mailbox a favourite (uploads it)
//     remove <path>   stop it being one (deletes its entry)
// Each run prints its lines, then "done", and exits.
#include <cstdio>
#include <string>
#include <vector>

#include "mail/app/mailboxes/favorites_manager.h"
#include "platform/runloop/runloop.h"

using namespace tessel;

namespace {

std::vector<quillon::FavoriteItemRef> withoutMailbox(const std::vector<quillon::FavoriteItemRef>& items,
                                                     const std::string& path) {
    std::vector<quillon::FavoriteItemRef> out;
    for (const auto& item : items) {
        if (item->type() == quillon::ItemTypeMailbox &&
            static_cast<quillon::FavoriteItem_Mailbox&>(*item).accountRelativePath() == path)
            continue;
        out.push_back(item);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    runloop::RunLoop::setMainThread();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 4) return 2;
    const std::string id = args[0], email = args[1];
    size_t i = 2;
    std::vector<std::string> paths;
    for (; i < args.size() && args[i] != "--"; ++i) paths.push_back(args[i]);
    if (i + 1 >= args.size()) return 2;
    const std::string command = args[i + 1];
    const std::string target = i + 2 < args.size() ? args[i + 2] : std::string();

    auto account = mail::MailAccount::accountWithProperties({{mail::MailAccountTypeKey, "IMAPAccount"},
                                                             {mail::MailAccountUniqueIdKey, id},
                                                             {mail::MFMailAccountDescription, id},
                                                             {mail::MailAccountIsActive, "1"},
                                                             {mail::MailAccountHostname, "imap.invalid"},
                                                             {mail::MFMailAccountUsername, id},
                                                             {mail::MailAccountEmailAddresses, email}});
    if (!mail::MailAccount::setMailAccounts({account}).ok()) return 1;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    for (const auto& path : paths) library->mailboxUidForAccountPath(id, path, path == "INBOX" ? 7 : 0);

    auto manager = quillon::FavoritesManager::sharedInstance();
    manager->reloadWithAccounts({account});
    // What the store holds now, as the first merge of a run takes it.
    manager->mergeExternalChangesChangedKeys(1, {});
    auto mailboxes = manager->mailboxesCollection();
    if (command == "add") {
        auto items = mailboxes->items();
        items.push_back(quillon::FavoriteItem::itemForMailboxSelected(library->mailboxUidForAccountPath(id, target, 0, false), true));
        manager->updateCollectionsWithItems({mailboxes}, {items});
    } else if (command == "remove") {
        manager->updateCollectionsWithItems({mailboxes}, {withoutMailbox(mailboxes->items(), target)});
    } else if (command != "list") {
        return 2;
    }
    for (const auto& item : mailboxes->itemsOfType(quillon::ItemTypeMailbox))
        std::printf("%s\n", static_cast<quillon::FavoriteItem_Mailbox&>(*item).accountRelativePath().c_str());
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
