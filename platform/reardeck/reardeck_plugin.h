// ReardeckServices stand-in: plug-in bundles of the display back-end shell.
// A bundle is a shared module that exports one C function, named
// kReardeckPlugInEntrySymbol, which makes the bundle's principal class;
// the host makes it once at boot and keeps it for its life. The protocol
// asks for nothing beyond creation.
//
//   class MyPlugIn : public reardeck::PlugInBundleController { ... };
//   TESSEL_REARDECK_PLUGIN(MyPlugIn)
#pragma once

namespace tessel::reardeck {

class PlugInBundleController {
public:
    virtual ~PlugInBundleController() = default;
};

inline constexpr const char* kReardeckPlugInEntrySymbol = "ReardeckPlugInBundleControllerCreate";
using PlugInCreateFunction = PlugInBundleController* (*)();

} // namespace tessel::reardeck

// Exports the entry that makes `Principal` with its default constructor.
#define TESSEL_REARDECK_PLUGIN(Principal)                                                           \
    extern "C" __attribute__((visibility("default"))) tessel::reardeck::PlugInBundleController*     \
    ReardeckPlugInBundleControllerCreate() {                                                         \
        return new Principal();                                                                      \
    }
