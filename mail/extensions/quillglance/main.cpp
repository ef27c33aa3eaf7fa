// Quillglance: the mail application's preview extension, run by the preview
// host for a message among the on-device search's results.
#include "mail/extensions/quillglance/mf_preview_view_controller.h"

int main(int argc, char** argv) {
    return tessel::tv::PVPreviewExtensionMain(
        argc, argv, [] { return std::make_shared<tessel::quillon::MFPreviewViewController>(); });
}
