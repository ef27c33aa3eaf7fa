// The stack's start and stop handed to a manager of this directory that
// follows them (its instance() has stackDidStart and stackWillStop).
#pragma once

#include "bluetooth/server/core/stack_manager.h"

namespace kelp {

template <typename Manager>
class StackEventForwarder : public StackEventListener {
public:
    void stackWillStart() override {}
    void stackDidStart() override { Manager::instance()->stackDidStart(); }
    void stackWillStop() override { Manager::instance()->stackWillStop(); }
    void stackDidStop() override {}
};

} // namespace kelp
