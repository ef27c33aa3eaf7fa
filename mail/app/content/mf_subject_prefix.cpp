#include "mail/app/content/mf_subject_prefix.h"

#include <cctype>
#include <cstring>
#include <functional>

#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

namespace {

// Walks the leading run of reply and forward prefixes ("Re:", "Fwd: Re:",
// and their common foreign forms), telling each one's kind; answers the
// length of the run with the spaces after each prefix.
size_t forEachSubjectPrefix(const std::string& subject, const std::function<void(bool forward)>& prefix) {
    static const struct {
        const char* text;
        bool forward;
    } kPrefixes[] = {{"re:", false}, {"fwd:", true}, {"fw:", true}, {"aw:", false},
                     {"wg:", true},  {"sv:", false}, {"tr:", true}};
    size_t at = 0;
    for (bool found = true; found;) {
        found = false;
        for (const auto& p : kPrefixes) {
            size_t n = std::strlen(p.text);
            if (subject.size() - at < n) continue;
            bool match = true;
            for (size_t k = 0; k < n && match; ++k)
                match = std::tolower(static_cast<unsigned char>(subject[at + k])) == p.text[k];
            if (!match) continue;
            at += n;
            while (at < subject.size() && subject[at] == ' ') ++at;
            if (prefix) prefix(p.forward);
            found = true;
            break;
        }
    }
    return at;
}

} // namespace

size_t mf_subjectPrefixLength(const std::string& subject) { return forEachSubjectPrefix(subject, nullptr); }

std::string mf_stringByLocalizingReOrFwdPrefix(const std::string& subject) {
    std::string prefixes;
    const size_t length = forEachSubjectPrefix(subject, [&](bool forward) {
        prefixes += MFLocalizedString(forward ? "FORWARD_SUBJECT_PREFIX" : "REPLY_SUBJECT_PREFIX");
        prefixes += ' ';
    });
    if (length == 0) return subject;
    return prefixes + subject.substr(length);
}

} // namespace tessel::quillon
