// A value transformer: turns values of one form into another, one way.
// Subclasses name the class of what they answer.
#pragma once

#include "platform/primlib/values.h"

namespace tessel::gnd {

class GndValueTransformer {
public:
    virtual ~GndValueTransformer() = default;
    // The type of every non-null answer of transformedValue.
    virtual prim::TypeID transformedValueClass() const = 0;
    // Null for a value the transformer cannot take.
    virtual prim::Ref<prim::Value> transformedValue(const prim::Ref<prim::Value>& value) const = 0;
};

} // namespace tessel::gnd
