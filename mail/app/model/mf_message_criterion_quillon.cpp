/*
 * Works on trees of message criteria, in which compound and "not" nodes hold parts and every other
 * node is a leaf. One helper rebuilds a tree from what a callback returns for each leaf, and the
 * server-side form is made with it; the other only visits leaves, and the collectors of
 * conversation ids and mailboxes use it. The input tree is taken by const reference, and leaves
 * that stay are copied into the result. A null result means that nothing usable was left, so
 * callers must check for it.
 */
#include "mail/app/model/mf_message_criterion_quillon.h"

#include "mail/app/model/mail_app_services.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "mail/app/model/mf_vip_senders_library.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

namespace {

const log::Logger& criterionLog() {
    static const log::Logger logger("com.corvex.mail", "General");
    return logger;
}

// Flags only the library knows.
bool isLocalOnlyFlag(const std::string& key) {
    // Compared with the criterion identifier of flag leaves; a flag listed here is dropped from
    // the server-side form, any other is kept.
    static const std::set<std::string> local = {"MFMessageHasAttachments", "MFMessageConversationIsVIP",
                                                "MFMessageConversationIsMuted", mail::MessageIsJournaled};
    return local.count(key) != 0;
}

// Rebuilds the tree from what `leaf` makes of each leaf (null: dropped); a
// compound left without parts is dropped too.
mail::MFMessageCriterionRef transform(const mail::MFMessageCriterion& c,
                                      const std::function<mail::MFMessageCriterionRef(const mail::MFMessageCriterion&)>& leaf) {
    // Only leaves reach the callback. Compound and "not" nodes are handled below by recursion, so
    // a callback never has to deal with parts.
    if (c.criterionType() != mail::kMFCriterionTypeCompound && c.criterionType() != mail::kMFCriterionTypeNot)
        return leaf(c);
    std::vector<mail::MFMessageCriterionRef> parts;
    for (const auto& part : c.criteria())
        if (part)
            if (auto kept = transform(*part, leaf)) parts.push_back(std::move(kept));
    // Dropping empty nodes here carries upward: a parent whose parts all vanish returns null in
    // turn, up to the root. It also guarantees that parts.front() below exists.
    if (parts.empty()) return nullptr;
    if (c.criterionType() == mail::kMFCriterionTypeNot) return mail::MFMessageCriterion::notCriterionWithCriterion(parts.front());
    // A compound left with one part stays a compound, so the shape of the tree is kept apart from
    // the dropped nodes.
    return c.allCriteriaMustBeSatisfied() ? mail::MFMessageCriterion::andCompoundCriterionWithCriteria(std::move(parts))
                                          : mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(parts));
}

// Visits leaves depth first in the order of the parts. Those under a "not" are visited like the
// rest, so a collector built on this also gathers what the criterion excludes.
void walk(const mail::MFMessageCriterion& c, const std::function<void(const mail::MFMessageCriterion&)>& leaf) {
    if (c.criterionType() == mail::kMFCriterionTypeCompound || c.criterionType() == mail::kMFCriterionTypeNot) {
        for (const auto& part : c.criteria())
            if (part) walk(*part, leaf);
        return;
    }
    leaf(c);
}

mail::MFMessageCriterionRef keep(const mail::MFMessageCriterion& c) { return std::make_shared<mail::MFMessageCriterion>(c); }

// Characters, not bytes: a single accented letter is still one letter.
size_t characterCount(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char ch) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. The bytes C3 A9 of one
        // accented letter thus count as 1, where size() would say 2.
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// Dates are written "%f" by the criteria builders, whole seconds by older ones.
std::optional<int64_t> secondsOf(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number, so "12x" is refused. The limit keeps the cast to int64_t in
    // range, which matters because casting an oversized double is undefined.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || std::fabs(value) > 9e15)
        return std::nullopt;
    // Rounds down rather than toward zero: "10.750000" gives 10 and "-0.500000" gives -1.
    return static_cast<int64_t>(std::floor(value));
}

} // namespace

// Entries that are empty or lack an "@" are skipped, so a set holding just "bob" gives null and
// not an OR without parts.
mail::MFMessageCriterionRef MFMyEmailAddressesCriterionWithType(int type, const std::set<std::string>& addresses) {
    std::vector<mail::MFMessageCriterionRef> each;
    for (const auto& address : addresses)
        if (!address.empty() && address.find('@') != std::string::npos)
            each.push_back(std::make_shared<mail::MFMessageCriterion>(type, mail::kMFCriterionQualifierIsEqualTo, address));
    if (each.empty()) return nullptr;
    return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(each));
}

mail::MFMessageCriterionRef MFMyEmailAddressesCriterionWithType(int type) {
    return MFMyEmailAddressesCriterionWithType(type, MFUserAccountsEmailAddresses());
}

mail::MFMessageCriterionRef MFMailServerSideCriterion(const mail::MFMessageCriterion& criterion) {
    // Holding the shared pointer in a local keeps the library alive while the call below uses its
    // raw pointer.
    auto vips = MFVIPSendersLibrary::defaultInstance();
    return MFMailServerSideCriterion(criterion, vips.get(), MFUserAccountsEmailAddresses());
}

// Each leaf is kept, dropped or replaced by addresses, while `evaluable` records whether at least
// one leaf justifies asking a server. The flag is separate from the result because a tree can
// survive without such a leaf. An AND of subject "a" and a mailbox keeps the subject, but the flag
// stays false and null is returned; with a From leaf added, both subject and From are sent.
mail::MFMessageCriterionRef MFMailServerSideCriterion(const mail::MFMessageCriterion& criterion,
                                                      const MFVIPSendersLibrary* vips,
                                                      const std::set<std::string>& accountAddresses) {
    bool evaluable = false;
    auto result = transform(criterion, [&](const mail::MFMessageCriterion& c) -> mail::MFMessageCriterionRef {
        mail::MFMessageCriterionRef out;
        switch (c.criterionType()) {
        case mail::kMFCriterionTypeHeader:
        case mail::kMFCriterionTypeAnyAddress:
        case mail::kMFCriterionTypeAnyRecipient:
        case mail::kMFCriterionTypeFrom:
        case mail::kMFCriterionTypeTo:
        case mail::kMFCriterionTypeCc:
            evaluable = true;
            return keep(c);
        case mail::kMFCriterionTypeSubject:
        case mail::kMFCriterionTypeFreeText:
            // A one-letter text search is not worth a server's time; the
            // leaf stays so the server is not asked for less than it names.
            if (characterCount(c.expression()) > 1) evaluable = true;
            return keep(c);
        case mail::kMFCriterionTypeDateReceived: {
            // Servers search by day: only a leaf at midnight says what it means there.
            auto seconds = secondsOf(c.expression());
            // Text that is not a usable number drops the leaf, just as a time of day other than
            // midnight does.
            if (!seconds) return nullptr;
            std::time_t t = static_cast<std::time_t>(*seconds);
            std::tm local{};
            // Midnight is judged in the local time zone of the process, so the same stored seconds
            // can be kept in one zone and dropped in another.
            localtime_r(&t, &local);
            if (local.tm_hour != 0 || local.tm_min != 0) return nullptr;
            evaluable = true;
            return keep(c);
        }
        case mail::kMFCriterionTypeMailbox:
        case mail::kMFCriterionTypeAccount:
        case mail::kMFCriterionTypeMailboxID:
        case mail::kMFCriterionTypeLibraryID:
        case mail::kMFCriterionTypeConversationID:
        case mail::kMFCriterionTypeExternalID:
        case mail::kMFCriterionTypeHasAttachments:
        case mail::kMFCriterionTypeConversationFlags:
            // These leaves are dropped without touching `evaluable`, so a criterion made only of
            // them ends as null.
            return nullptr;
        case mail::kMFCriterionTypeVIPSender:
            // Without a library the leaf is dropped, as it is when the library returns no
            // criterion.
            out = vips ? vips->allVIPEmailAddressesCriterion() : nullptr;
            break;
        case mail::kMFCriterionTypeIncludesMe:
            // The three "me" leaves differ only in the address type they expand to; without a
            // usable account address each is dropped.
            out = MFMyEmailAddressesCriterionWithType(mail::kMFCriterionTypeAnyRecipient, accountAddresses);
            break;
        case mail::kMFCriterionTypeToMe:
            out = MFMyEmailAddressesCriterionWithType(mail::kMFCriterionTypeTo, accountAddresses);
            break;
        case mail::kMFCriterionTypeCcMe:
            out = MFMyEmailAddressesCriterionWithType(mail::kMFCriterionTypeCc, accountAddresses);
            break;
        case mail::kMFCriterionTypeFlag:
            if (isLocalOnlyFlag(c.criterionIdentifier())) return nullptr;
            out = keep(c);
            break;
        default:
            // A leaf the server form does not know is sent as it is: the
            // server matches all for what it cannot decide, never fewer.
            criterionLog().notice("#Warning unexpected criterion during server-side searchability determination "
                                "(assuming YES) : %{public}s",
                                c.description());
            evaluable = true;
            return keep(c);
        }
        // Reached by the cases that leave with break: a replacement or a kept flag counts as
        // evaluable, a null does not.
        if (out) evaluable = true;
        return out;
    });
    return evaluable ? result : nullptr;
}

// Ids from all conversation leaves land in one set, so duplicates collapse and the result is in
// ascending order.
std::set<int64_t> MFReferencedConversations(const mail::MFMessageCriterion& criterion) {
    std::set<int64_t> ids;
    walk(criterion, [&](const mail::MFMessageCriterion& c) {
        if (c.criterionType() != mail::kMFCriterionTypeConversationID) return;
        const std::string& e = c.expression();
        const char* p = e.data();
        const char* end = p + e.size();
        auto skip = [&](bool commas) {
            while (p < end && (std::isspace(static_cast<unsigned char>(*p)) || (commas && *p == ','))) ++p;
        };
        // Leading commas are not skipped, so ",12" yields nothing. Between ids, commas and white
        // space may be mixed and repeated.
        skip(false);
        while (p < end) {
            int64_t id = 0;
            auto [next, ec] = std::from_chars(p, end, id);
            // A number too large for int64_t stops the scan just like stray text. "12;34" gives
            // 12, then fails at the semicolon; ids already read are kept.
            if (ec != std::errc()) break;
            ids.insert(id);
            p = next;
            skip(true);
        }
    });
    return ids;
}

std::vector<mail::MFMailboxUidRef> MFReferencedMailboxes(const mail::MFMessageCriterion& criterion) {
    std::vector<mail::MFMailboxUidRef> mailboxes;
    walk(criterion, [&](const mail::MFMessageCriterion& c) {
        if (c.criterionType() != mail::kMFCriterionTypeMailbox) return;
        // URLs without a matching mailbox are skipped. A mailbox named by two leaves is listed
        // twice.
        if (auto mailbox = mail::MailAccount::mailboxUidFromActiveAccountsForURL(c.expression()))
            mailboxes.push_back(std::move(mailbox));
    });
    return mailboxes;
}

} // namespace tessel::quillon
