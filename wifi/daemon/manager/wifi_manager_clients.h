// Client names and the background-application names of the manager.
#pragma once

#include "platform/primlib/values.h"

struct WiFiManager;

// One line per client: its type letter ("F", "B", "N", "U"), ": [pid]", the
// name, "{" the client's event mask as text " } ", then "{" its mask for
// each device manager (when set) " } ". Null without clients. A Copy.
tessel::prim::Array* WiFiManagerCopyClientNames(WiFiManager* manager);
// Every background application's name followed by a blank. A Copy.
tessel::prim::String* WiFiManagerCopyBackgroundClientNames(WiFiManager* manager);
