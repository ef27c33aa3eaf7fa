// The first family's patch download, for the commands and the benchmark.
#pragma once

namespace chipwright {

// Downloads the HCD file at `argument` (a path, or "sub:path,sub:path"
// chosen by the controller's LMP subversion): 0, or -1 and a message.
int bcm_load_hcd_file(const char* argument);
// The first readable file under etc/chipwright named after the chip, on the
// releases that allow one; found once per process. Null when there is none.
const char* bcm_find_override_firmware();

} // namespace chipwright
