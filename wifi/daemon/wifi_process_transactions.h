// Keep-alive transactions of the process: the launcher does not stop a
// process while one is open.
#pragma once

#include <cstdint>

void WiFiProcessTransactionBegin();
// Never below zero.
void WiFiProcessTransactionEnd();
int64_t WiFiProcessTransactionCount();
