// The plug-in bundle's entry: the display back-end shell makes the
// principal class once at boot.
#include "diagmode/launcher/gntl_opening_move.h"

TESSEL_REARDECK_PLUGIN(gantry::GNTLOpeningMove)
