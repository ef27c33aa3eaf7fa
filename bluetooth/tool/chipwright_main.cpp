// Chipwright, the controller bring-up tool.
#include "bluetooth/tool/chipwright.h"

int main(int argc, char** argv) { return chipwright::chipwright_main(argc, argv); }
