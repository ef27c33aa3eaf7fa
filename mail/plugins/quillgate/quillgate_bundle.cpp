// The bundle's entry: the accounts daemon makes the principal class once.
#include "mail/plugins/quillgate/quillgate.h"

TESSEL_LEDGERHOST_AUTHENTICATION_PLUGIN(tessel::quillgate::Quillgate)
