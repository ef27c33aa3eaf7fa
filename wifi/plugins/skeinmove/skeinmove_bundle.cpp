// The bundle's entry: the data-migration host makes the principal class
// once per run.
#include "wifi/plugins/skeinmove/skeinmove.h"

TESSEL_UPGRADEMOVER_PLUGIN(skein::skeinmove)
