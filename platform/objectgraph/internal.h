// Helpers shared by the stand-in's own files.
#pragma once

#include "platform/primlib/values.h"

namespace tessel::objectgraph::detail {

// The value as a T when it is exactly one, else null.
template <class T>
const T* as(const prim::Value* value) {
    return value && value->typeID() == T::staticTypeID() ? static_cast<const T*>(value) : nullptr;
}

} // namespace tessel::objectgraph::detail
