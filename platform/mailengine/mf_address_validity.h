// Whether text is one legal e-mail address, as a user may write it: a bare
// address ("ann@example.com"), one in angle brackets after a display name
// ("Ann Lee <ann@example.com>", "\"Lee, Ann\" <ann@example.com>"), or a bare
// address followed by a comment ("ann@example.com (Ann)").
#pragma once

#include <string_view>

namespace tessel::mail {

// The address itself: a local part (dot-atom or quoted string) and a
// domain (dot-atom of labels, or an address literal in brackets). Nothing
// may hold a control character or a line break.
bool MFIsLegalEmailAddress(std::string_view address);
bool MFIsLegalCommentedEmailAddress(std::string_view text);

} // namespace tessel::mail
