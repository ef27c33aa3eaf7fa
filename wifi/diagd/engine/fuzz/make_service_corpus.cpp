// Writes the seeds of service_arguments_fuzz: for every position of the
// client service, the archive of a value of its first allowed class, named
// after the position: brisance_make_service_corpus <dir>.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/fuzz/service_positions.h"

using namespace tessel;
using namespace tessel::brisance;

namespace {

// Builds the value for the class at `from`. An array reads the list onward: its elements are made
// from the next entry, so {GndArray, GndString} gives an array of two strings, and an array class
// needs its element class right behind it. Entries after the one used are ignored.
prim::Ref<prim::Value> sample(const gnd::GndClassList& classes, size_t from = 0) {
    const std::string name = classes.at(from)->name;
    if (name == "GndArray") {
        auto a = prim::Array::make();
        a->append(sample(classes, from + 1));
        a->append(sample(classes, from + 1));
        return a;
    }
    if (name == "GndNumber") return prim::Number::fromInt(18);
    if (name == "GndString") return prim::String::make("note from the client");
    if (name == "GndUUID") return prim::UUID::parse("6B1F43A0-2C51-4F2B-9C8E-0D2A6E1B7C44");
    if (name == "GndURL") return gnd::GndURLValue::fileURL("/var/run/WiFiDiagnostics-C02XYZ-2021-01-31_13.05.09.tgz");
    if (name == "GndError") return gnd::GndErrorValue::make(prim::makeError("com.corvex.wifibrisance.error", 6, ""));
    // Any other name must be a model class; an unknown one yields null, and main then writes no
    // seed for that position.
    const WBModelClass* cls = WBModelClassNamed(name);
    if (!cls) return nullptr;
    auto object = cls->make();
    // A few properties of each kind, so the seeds reach the members' decoders.
    for (const auto& p : cls->properties) {
        switch (p.kind) {
            case WBPropertyKind::Text: object->setText(p.name, std::string("v-") + p.name); break;
            case WBPropertyKind::Integer: object->setInteger(p.name, 6); break;
            case WBPropertyKind::Double: object->setReal(p.name, 640000000.25); break;
            case WBPropertyKind::Boolean: object->setBoolean(p.name, true); break;
            case WBPropertyKind::UUID: object->setValue(p.name, prim::UUID::random()); break;
            case WBPropertyKind::Dictionary:
                object->setValue(p.name, prim::dict({{"SSID", "Home"}, {"RSSI", -52}}));
                break;
            // Properties of the remaining kinds stay unset.
            default: break;
        }
    }
    return object;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    const auto positions = WBServicePositions();
    for (size_t i = 0; i < positions.size(); ++i) {
        auto value = sample(*positions[i].classes);
        // Skipping leaves `i` counting, so later seeds keep their true position index.
        if (!value) continue;
        auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*value);
        if (!bytes) continue;
        std::string name = positions[i].name;
        for (char& c : name) {
            // Selectors contain colons: "a:b:.arg0" becomes the file name "a_b_.arg0".
            if (c == ':') c = '_';
        }
        std::ofstream out(std::filesystem::path(argv[1]) / name, std::ofstream::binary);
        // The fuzz target reads this byte unsigned, modulo the number of positions, so index 200
        // of 210 comes back as 200. One byte can tell apart at most 256 positions.
        const char index = static_cast<char>(i);
        out.write(&index, 1);
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    return 0;
}
