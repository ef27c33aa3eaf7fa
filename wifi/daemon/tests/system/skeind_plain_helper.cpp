// The same client as skeind_client_helper under another executable, which
// the test policy leaves without the access entitlement.
#include "wifi/daemon/tests/system/skeind_client_helper.cpp"
