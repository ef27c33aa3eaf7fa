// The extension main: a diagnostic extension's program hands its arguments
// to it, with a maker of its principal class, and it answers the host.
//
// The host starts the program with one argument, the operation:
//   attachmentList              (standard input read to its end, unused)
//   attachmentsForParameters    (the parameter dictionary, a property
//                                list, on standard input; empty for none)
//   loggingConsent              (standard input unused; the consent text
//                                answers as a property-list string)
// and reads the items (encodeAttachments) from standard output. Exit
// status 0; 64 for a usage error, 65 for parameters that are not a
// dictionary, 74 when the answer could not be written.
#pragma once

#include <functional>
#include <memory>

#include "platform/probeplugins/probe_extension_provider.h"

namespace tessel::probe {

using PrincipalClassMaker = std::function<std::unique_ptr<ProbeExtensionProvider>()>;

int GndExtensionMain(int argc, char** argv, const PrincipalClassMaker& principalClass);

} // namespace tessel::probe
