// Quillprobe: the mail application's diagnostic extension program, run by
// the diagnostic collection host.
#include "mail/extensions/quillprobe/mf_diagnostic_extension.h"
#include "platform/probeplugins/gnd_extension_main.h"

int main(int argc, char** argv) {
    return tessel::probe::GndExtensionMain(argc, argv,
                                           [] { return std::make_unique<tessel::quillon::MFDiagnosticExtension>(); });
}
