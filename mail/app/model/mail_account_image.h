// The image that stands for one account (its provider's picture), as the
// mailbox screens show it beside an account's root mailbox.
#pragma once

#include <set>

#include "platform/foundation/gnd_bundle.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// The application-icon rendering (settings size) of the image the one
// account of the set names, read as "<iconString>.png" from the bundle;
// none for several accounts, none, or an account that names no image or
// one the bundle lacks. Images are kept for the life of the process by
// name, a missing one too, so each name is read at most once.
tv::TVImagePtr accountImageForAccountsBundle(const std::set<mail::MailAccountRef>& accounts, const gnd::GndBundle& bundle);
// The same from the application's own bundle.
tv::TVImagePtr accountImageForAccounts(const std::set<mail::MailAccountRef>& accounts);

} // namespace tessel::quillon
