// The bundle's entry: the data-migration host makes the principal class
// once per run.
#include "mail/plugins/quillmove/quillmove.h"

TESSEL_UPGRADEMOVER_PLUGIN(tessel::quillmove::Quillmove)
