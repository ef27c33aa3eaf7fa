// No catalogue records are registered yet: there is no current record, so
// `bcm -W` finds no image.
#include "bluetooth/tool/chipwright_catalog.h"

namespace chipwright {

long catalog_image_size() { return 0; }
int catalog_rewind_image() { return -1; }
long catalog_read_image(uint8_t*, size_t) { return -1; }
const char* catalog_firmware_file() { return nullptr; }

} // namespace chipwright
