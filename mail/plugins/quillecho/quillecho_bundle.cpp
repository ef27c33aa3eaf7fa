// The bundle's entry: the data-migration host makes the principal class
// once per run.
#include "mail/plugins/quillecho/quillecho.h"

TESSEL_UPGRADEMOVER_PLUGIN(tessel::quillecho::Quillecho)
