// The fixture mail of `./run.sh mail`: a throw-away Dovecot with the
// fixture inbox, the special mailboxes and a folder of the user's own (and
// in the Archive a message with a picture in its body and a PDF), one
// account for it with its mailboxes and messages fetched into the library,
// one sender a VIP, one conversation muted and another followed, and the To
// and Cc badges on (what a person would have done before). Shared by the
// demo program and the first screen's benchmark. Everything lives under
// TESSEL_ROOT.
#pragma once

#include <iosfwd>
#include <memory>

#include "platform/mailengine/tests/dovecot_support.h"

namespace tessel::quillon::demo {

// The running server (it stops when released), or null after a message to
// `log`; `log` also hears what was fetched.
std::unique_ptr<mail::testing::DovecotServer> setUpFixtureMail(std::ostream& log);

} // namespace tessel::quillon::demo
