// skeinboot: the legacy Wi-Fi driver's firmware loader.
#include "wifi/fwloader/skeinboot.h"

int main(int argc, char** argv) { skeinboot::skeinbootMain(argc, argv); }
