#include "platform/deviceports/usb_host.h"
