// The bundle's entry: the accounts daemon makes the principal class once
// and keeps it.
#include "mail/plugins/quillherald/quillherald.h"

TESSEL_LEDGERHOST_ACCOUNT_NOTIFICATION_PLUGIN(tessel::quillherald::Quillherald)
