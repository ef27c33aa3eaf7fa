// Quillsift: the mail application's extension of the on-device search
// index, started by the index on the application's behalf.
#include "mail/extensions/quillsift/mf_index_request_handler.h"

int main(int argc, char** argv) {
    return tessel::indexfeed::IFIndexExtensionMain(
        argc, argv, [] { return std::make_shared<tessel::quillon::MFIndexRequestHandler>(); });
}
