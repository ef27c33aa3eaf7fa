#include "bluetooth/tool/chipwright_scripts.h"

#include "bluetooth/tool/chipwright_service.h"

namespace chipwright {

int run_builtin_script(int kind) { return runBuiltinScript(ScriptKind(kind)); }

} // namespace chipwright
