// Extended attributes of files and directories, as the mail library keeps
// marks on its mailbox directories. Names are the library's own; on Linux
// they live in the "user." namespace. Symbolic links are never followed:
// a mark belongs to the item at the path itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/primlib/error.h"

namespace tessel::mail {

inline constexpr const char* kMFExtendedAttributeErrorDomain = "MFExtendedAttributeErrorDomain";

// The value, or none with the error (its code the errno: ENODATA when the
// item has no such attribute).
std::optional<std::vector<uint8_t>> mf_valueForExtendedAttributeOfItemAtPath(std::string_view name,
                                                                            const std::filesystem::path& path,
                                                                            prim::Ref<prim::Error>* error);
// Writes the value; no value removes the attribute (an absent one is no
// failure). False with the error otherwise.
bool mf_setValueForExtendedAttributeOfItemAtPath(const std::vector<uint8_t>* value, std::string_view name,
                                                 const std::filesystem::path& path, prim::Ref<prim::Error>* error);

} // namespace tessel::mail
