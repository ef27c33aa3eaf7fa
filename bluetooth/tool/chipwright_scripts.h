// The built-in boot, init and deepsleep scripts.
#pragma once

namespace chipwright {

// Runs the built-in script of a kind (1 boot, 2 init, 3 deepsleep): 0 on
// success, else the failing step's result.
int run_builtin_script(int kind);

} // namespace chipwright
