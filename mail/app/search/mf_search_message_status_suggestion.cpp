/*
 * Builds the status suggestions, plain and canned, from one table that gives each status its text
 * keys and its criterion, and supplies their images and their coding. The factory template looks
 * up the localized texts and makes an object of the requested class; a macro then defines
 * suggestion() and secureCodingClass() for each of the classes. Images are made on demand and kept
 * under one mutex. Encoding writes the texts, words and criterion, and decodedFields checks them
 * before a suggestion is rebuilt.
 */
#include "mail/app/search/mf_search_message_status_suggestion.h"

#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_common_search_words.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"

namespace tessel::quillon {

namespace {

// encodeWithCoder and decodedFields share these keys, so changing one makes earlier stored
// suggestions lose that field; without the title, the words or the criterion they do not decode at
// all.
constexpr const char* kTitleKey = "title";
constexpr const char* kAtomTitleKey = "atomTitle";
constexpr const char* kWordsKey = "words";
constexpr const char* kCriterionKey = "criterion";

using Status = MFSearchMessageStatusSuggestion::Status;

// The strings are lookup keys, not text to show: two for MFLocalizedString and one for the common
// search words. The criterion is a function, so it is made when a suggestion is built and not when
// the table is.
struct StatusTexts {
    const char* title;
    const char* atomTitle;
    const char* words;
    mail::MFMessageCriterionRef (*criterion)();
};

// The entries are static because callers receive a reference. A value outside the enum falls
// through the switch and gets the unread entry.
const StatusTexts& textsFor(Status status) {
    static const StatusTexts unread{"SEARCH_SUGGESTION_TITLE_UNREAD", "SEARCH_ATOM_TITLE_UNREAD", "UNREAD",
                                    &mail::MFMessageCriterion::unreadMessageCriterion};
    static const StatusTexts flagged{"SEARCH_SUGGESTION_TITLE_FLAGGED", "SEARCH_ATOM_TITLE_FLAGGED", "FLAGGED",
                                     &mail::MFMessageCriterion::flaggedMessageCriterion};
    static const StatusTexts vip{"SEARCH_SUGGESTION_TITLE_VIP", "SEARCH_ATOM_TITLE_VIP", "VIP",
                                 &mail::MFMessageCriterion::VIPSenderMessageCriterion};
    static const StatusTexts attachments{"SEARCH_SUGGESTION_TITLE_ATTACHMENTS", "SEARCH_ATOM_TITLE_ATTACHMENTS",
                                         "HAS_ATTACHMENT", &mail::MFMessageCriterion::hasAttachmentsCriterion};
    switch (status) {
    case Status::Unread: return unread;
    case Status::Flagged: return flagged;
    case Status::VIP: return vip;
    case Status::HasAttachments: return attachments;
    }
    return unread;
}

// The plain and the canned class of one status get the same texts, words and criterion here; only
// the class of the object differs.
template <class Class>
std::shared_ptr<Class> makeStatusSuggestion(Status status) {
    const auto& t = textsFor(status);
    return MFSearchMessageStatusSuggestion::suggestionWithTitleAtomTitleWordsCriterion<Class>(
        MFLocalizedString(t.title), MFLocalizedString(t.atomTitle), MFCommonSearchWordsForKey(t.words), t.criterion());
}

std::shared_ptr<tv::TVImage> tinted(const char* name, MailModelColor role) {
    auto image = tv::TVImage::imageNamed(name);
    // When the palette has no color for the role, the image is used as it is.
    if (auto color = MailModelPalette::colorFor(role)) return image->_flatImageWithColor(*color);
    return image;
}

template <class Class>
prim::Ref<prim::Value> statusWithCoder(const prim::Dictionary& coder) {
    return MFSearchSuggestionCodingValue::make(MFSearchMessageStatusSuggestion::initWithCoderOfClass<Class>(coder));
}

// Each instantiation has its own static, so every class keeps a separate coding class. The name is
// read only on the first call for that class, which is why the macro derives it from the class
// name.
template <class Class>
const gnd::GndCodingClass& statusCodingClass(const char* name) {
    static const gnd::GndCodingClass c{name, &statusWithCoder<Class>, &MFSearchMessageStatusSuggestion::codingMembers};
    return c;
}

} // namespace

// #Name turns the class name into the coding name, so renaming a class also changes the name it is
// coded under.
#define MF_SEARCH_STATUS_SUGGESTION_DEFINITION(Name, StatusValue)                                        \
    std::shared_ptr<Name> Name::suggestion() { return makeStatusSuggestion<Name>(Status::StatusValue); } \
    const gnd::GndCodingClass& Name::secureCodingClass() { return statusCodingClass<Name>(#Name); }

MF_SEARCH_STATUS_SUGGESTION_DEFINITION(MFSearchMessageUnreadStatusSuggestion, Unread)
MF_SEARCH_STATUS_SUGGESTION_DEFINITION(MFSearchMessageFlaggedStatusSuggestion, Flagged)
MF_SEARCH_STATUS_SUGGESTION_DEFINITION(MFSearchMessageVIPStatusSuggestion, VIP)
MF_SEARCH_STATUS_SUGGESTION_DEFINITION(MFSearchMessageHasAttachmentsStatusSuggestion, HasAttachments)
MF_SEARCH_STATUS_SUGGESTION_DEFINITION(MFSearchMessageUnreadCannedStatusSuggestion, Unread)
MF_SEARCH_STATUS_SUGGESTION_DEFINITION(MFSearchMessageFlaggedCannedStatusSuggestion, Flagged)
MF_SEARCH_STATUS_SUGGESTION_DEFINITION(MFSearchMessageVIPCannedStatusSuggestion, VIP)
MF_SEARCH_STATUS_SUGGESTION_DEFINITION(MFSearchMessageHasAttachmentsCannedStatusSuggestion, HasAttachments)

#undef MF_SEARCH_STATUS_SUGGESTION_DEFINITION

// ---- Suggestion ------------------------------------------------------------------

MFSearchMessageStatusSuggestion::MFSearchMessageStatusSuggestion(std::string title, std::string atomTitle,
                                                                 std::vector<std::string> words,
                                                                 mail::MFMessageCriterionRef criterion)
    : title_(std::move(title)), atomTitle_(std::move(atomTitle)), criterion_(std::move(criterion)), words_(std::move(words)) {
    // The title is a search word too, so typing it matches even when the common words lack it, and
    // words_ is never empty. It must be read from the member, since the parameter has been moved
    // from.
    words_.push_back(title_);
}

MFSearchSuggestionCategoryRef MFSearchMessageStatusSuggestion::category() const {
    return isCanned() ? MFSearchSuggestionCategory::cannedCategory() : MFSearchSuggestionCategory::otherCategory();
}

std::shared_ptr<tv::TVImage> MFSearchMessageStatusSuggestion::image() const {
    // The suggestions are shared across the process, so the lazy creation of images is serialized;
    // the returned pointers stay valid after the lock is released.
    std::lock_guard guard(imagesMutex_);
    switch (status()) {
    case Status::Unread:
        if (!listImage_) listImage_ = tinted("TVImageNameStandaloneIndicatorDot", MailModelColor::Interactive);
        return listImage_;
    case Status::Flagged:
        // One image per flag style, each made once.
        if (MFFlagStyleIsShape(false)) {
            if (!shapeListImage_) shapeListImage_ = tinted("MFSearchCategoryFlagShape", MailModelColor::Flagged);
            return shapeListImage_;
        }
        if (!listImage_) listImage_ = tinted("TVImageNameStandaloneIndicatorDot", MailModelColor::Flagged);
        return listImage_;
    case Status::VIP:
        // Only the canned form is tinted, here and for attachments; the plain form shows the image
        // in its own colors.
        if (!listImage_)
            listImage_ = isCanned() ? tinted("MFSearchCategoryVIP", MailModelColor::Interactive)
                                    : tv::TVImage::imageNamed("MFSearchCategoryVIP");
        return listImage_;
    case Status::HasAttachments:
        if (!listImage_)
            listImage_ = isCanned() ? tinted("MFSearchCategoryAttachment", MailModelColor::Interactive)
                                    : tv::TVImage::imageNamed("MFSearchCategoryAttachment");
        return listImage_;
    }
    return nullptr;
}

std::shared_ptr<tv::TVImage> MFSearchMessageStatusSuggestion::atomImage() const {
    std::lock_guard guard(imagesMutex_);
    if (!atomImage_) {
        const char* name = "MFSearchAtomUnread";
        switch (status()) {
        case Status::Unread: name = "MFSearchAtomUnread"; break;
        // The token shows the flag shape whatever the flag style is, unlike image(), so one cached
        // image is enough.
        case Status::Flagged: name = "MFSearchAtomFlagShape"; break;
        case Status::VIP: name = "MFSearchAtomVIP"; break;
        case Status::HasAttachments: name = "MFSearchAtomAttachment"; break;
        }
        atomImage_ = tv::TVImage::imageNamed(name);
    }
    return atomImage_;
}

void MFSearchMessageStatusSuggestion::encodeWithCoder(prim::Dictionary& coder) const {
    coder.set(kTitleKey, title_);
    coder.set(kAtomTitleKey, atomTitle_);
    auto words = prim::Array::make();
    for (const auto& w : words_) words->append(w);
    coder.set(kWordsKey, words);
    // The criterion is stored as an array of one, which is what decodedFields requires. Without a
    // criterion the key is left out, and the stored form does not decode.
    if (criterion_) coder.set(kCriterionKey, mail::MFMessageCriterion::defaultsArrayFromCriteria({criterion_}));
}

std::optional<MFSearchMessageStatusSuggestion::Fields> MFSearchMessageStatusSuggestion::decodedFields(
    const prim::Dictionary& coder) {
    Fields f;
    f.title = coder.getString(kTitleKey).value_or("");
    f.atomTitle = coder.getString(kAtomTitleKey).value_or("");
    // Entries that are not strings are skipped, so a damaged list still decodes if one word is
    // left.
    if (auto words = coder.getArray(kWordsKey))
        for (size_t i = 0; i < words->size(); ++i)
            if (auto w = words->get<prim::String>(i)) f.words.push_back(w->value());
    std::vector<mail::MFMessageCriterionRef> criteria;
    if (auto stored = coder.getArray(kCriterionKey)) criteria = mail::MFMessageCriterion::criteriaFromDefaultsArray(*stored);
    // An empty atomTitle is accepted, while a missing title, no words, or a criteria count of 0 or
    // 2 rejects the whole suggestion.
    if (f.words.empty() || f.title.empty() || criteria.size() != 1 || !criteria.front()) return std::nullopt;
    f.criterion = criteria.front();
    return f;
}

gnd::GndClassList MFSearchMessageStatusSuggestion::codingMembers() {
    return {&gnd::GndArrayClass(), &gnd::GndDictionaryClass()};
}

} // namespace tessel::quillon
