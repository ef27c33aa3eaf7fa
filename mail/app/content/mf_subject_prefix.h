// The reply and forward prefixes of a subject ("Re:", "Fwd: Re:" and their
// common foreign forms): how long their leading run is, and the subject
// with them in the reader's language. The message list, the conversation
// view and the message header read them.
#pragma once

#include <cstddef>
#include <string>

namespace tessel::quillon {

// Length of a leading reply or forward prefix ("Re:", "Fwd: Re:", ...) with
// the spaces after it.
size_t mf_subjectPrefixLength(const std::string& subject);
// The subject with each prefix of that run in the user's language
// ("AW: WG: Lunch" reads "Re: Fwd: Lunch" in English); unchanged without one.
std::string mf_stringByLocalizingReOrFwdPrefix(const std::string& subject);

} // namespace tessel::quillon
