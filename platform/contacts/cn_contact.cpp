/*
 * Turns a contact's stored data into text for display: label constants into words, and name parts
 * into one line. The functions only read their arguments and keep no state.
 */
#include "platform/contacts/cn_contact.h"

namespace tessel::contacts {

std::string CNLabeledValueLocalizedStringForLabel(const std::string& label) {
    struct Text {
        const char* label;
        const char* text;
    };
    static constexpr Text kTexts[] = {
        {kCNLabelPhoneNumberMobile, "mobile"},      {kCNLabelPhoneNumberKestrel, "Kestrel"},
        {kCNLabelHome, "home"},                     {kCNLabelWork, "work"},
        {kCNLabelPhoneNumberMain, "main"},          {kCNLabelPhoneNumberHomeFax, "home fax"},
        {kCNLabelPhoneNumberWorkFax, "work fax"},   {kCNLabelPhoneNumberOtherFax, "other fax"},
        {kCNLabelOther, "other"},
    };
    for (const Text& t : kTexts)
        if (label == t.label) return t.text;
    // A label not in the table is the user's own and is its own text; an empty one stays empty.
    return label;
}

// Falls back step by step: the name parts joined by single spaces, then the organisation, then the
// first email address. The result is empty only if all of these are.
std::string CNContact::displayName() const {
    std::string out;
    for (const std::string* part : {&namePrefix, &givenName, &middleName, &familyName, &nameSuffix}) {
        if (part->empty()) continue;
        if (!out.empty()) out += ' ';
        out += *part;
    }
    if (out.empty()) out = organizationName;
    if (out.empty() && !emailAddresses.empty()) out = emailAddresses.front().value;
    return out;
}

// Any style other than the short one is treated as the full name. Unlike displayName() there is no
// fallback, so a contact with just an organisation gives an empty string.
std::string CNContactFormatterStringFromContact(const CNContact& contact, int64_t style) {
    if (style == CNContactFormatterStyleShortName)
        return !contact.givenName.empty() ? contact.givenName : contact.familyName;
    std::string out;
    for (const std::string* part :
         {&contact.namePrefix, &contact.givenName, &contact.middleName, &contact.familyName, &contact.nameSuffix}) {
        if (part->empty()) continue;
        if (!out.empty()) out += ' ';
        out += *part;
    }
    return out;
}

} // namespace tessel::contacts
