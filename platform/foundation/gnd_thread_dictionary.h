// The calling thread's own dictionary: values kept under fixed keys for as
// long as the thread lives (per-thread caches). Only its thread touches it.
#pragma once

#include <any>
#include <map>
#include <string>

namespace tessel::gnd {

using GndThreadDictionary = std::map<std::string, std::any>;

inline GndThreadDictionary& GndCurrentThreadDictionary() {
    thread_local GndThreadDictionary dictionary;
    return dictionary;
}

} // namespace tessel::gnd
