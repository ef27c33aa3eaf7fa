// kelpprobe: the Bluetooth diagnostic extension, run by the diagnostic
// collection host.
#include "bluetooth/diagext/kelpprobe.h"
#include "platform/probeplugins/gnd_extension_main.h"

int main(int argc, char** argv) {
    return tessel::probe::GndExtensionMain(argc, argv, [] { return std::make_unique<kelp::kelpprobe>(); });
}
