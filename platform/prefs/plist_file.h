// A property-list file that keeps a program's state: reading it whole, and
// setting a damaged one aside. The preference domains read their files with
// it, and so do other stores that keep one file of their own.
//
// A file that does not parse (or, where the caller keeps a dictionary, whose
// top level is something else) is damaged: it is renamed beside itself, so
// that whatever might be recovered is kept and the next write starts afresh
// instead of failing on it or destroying it. A file that cannot be read (no
// permission, a directory, an I/O error) is not damaged: it stays where it
// is, and a careful caller does not write over it.
//
//   auto file = prefs::loadPlistFile(path, true, {".corrupt"});
//   switch (file.status) {
//   case prefs::PlistFileStatus::Loaded:     use(prim::cast<prim::Dictionary>(file.value)); break;
//   case prefs::PlistFileStatus::Missing:    break;                       // first start
//   case prefs::PlistFileStatus::Unreadable: log(file.error);   break;   // left in place
//   case prefs::PlistFileStatus::Damaged:    log(file.setAsidePath, file.setAsideError); break;
//   }
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/fd.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::prefs {

enum class PlistFileStatus {
    Loaded,     // parsed; `value` holds the top level
    Missing,    // no file at the path
    Unreadable, // could not be opened or read, or not a regular file; left alone
    Damaged,    // does not parse, or the top level is not the dictionary asked for
};

// One read of the file. Errors are in prim::kPlistErrorDomain: kPlistFileError
// (userInfo "errno", "path") for an unreadable file, the reader's own error
// for a damaged one.
struct PlistFileRead {
    PlistFileStatus status = PlistFileStatus::Missing;
    prim::Ref<prim::Value> value;
    prim::Ref<prim::Error> error;
    // The file's status from the descriptor read, once the file was opened.
    std::optional<struct ::stat> stat;
    // Loaded and Damaged: the file read, still open, so that its inode cannot
    // be reused by a later file while the caller keeps it.
    UniqueFd fd;
};

// Reads the whole file and changes nothing. With `topLevelDictionary`, a top
// level of another type counts as damaged (kPlistCorrupt).
PlistFileRead readPlistFile(const std::filesystem::path& path, bool topLevelDictionary);

// Where a damaged file goes, in its own directory: "<file><suffix>",
// replacing an older file of that name, or with `dated`
// "<file><suffix>-YYYYMMDDTHHMMSSZ" (UTC), with "-N" appended while that
// name is taken, so that every damaged file is kept.
struct PlistSetAside {
    std::string suffix = ".corrupt";
    bool dated = false;
};

// Renames the file as `how` says; the path it now has, or an error
// (kPlistFileError, message the system's text for errno, userInfo "errno",
// "path").
prim::Result<std::filesystem::path> setPlistFileAside(const std::filesystem::path& path, const PlistSetAside& how);

// readPlistFile, then setPlistFileAside of a damaged file at once.
struct PlistFileLoad : PlistFileRead {
    std::filesystem::path setAsidePath; // Damaged and moved: where it went
    prim::Ref<prim::Error> setAsideError; // Damaged and still in place: why
};
PlistFileLoad loadPlistFile(const std::filesystem::path& path, bool topLevelDictionary, const PlistSetAside& how = {});

} // namespace tessel::prefs
