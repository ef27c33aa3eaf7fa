// The texts every area shares live with the message model, the lowest area
// of the application; this name stays for the areas that include it here.
#pragma once

#include "mail/app/model/mf_strings.h"
