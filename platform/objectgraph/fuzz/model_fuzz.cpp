// Model files: any bytes give a model or an error, never a crash, and a
// model that parses answers its columns.
#include <cstddef>
#include <cstdint>

#include "platform/objectgraph/objectgraph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessel::prim::Ref<tessel::prim::Error> error;
    auto model = tessel::objectgraph::ObjectModel::parse({data, size}, &error);
    if (model) {
        for (const auto& e : model->entities()) {
            (void)model->columnsOf(e.table);
            for (const auto& r : e.relationships) (void)model->isKindOf(e.name, r.destination);
        }
    }
    return 0;
}
