// PayloadArchive: the platform's archive library as the diagnostics use it.
// A copier copies a file or a folder with its contents, or, asked for cpio,
// packs it into one "newc" cpio archive, gzip-compressed when asked, or
// unpacks such an archive.
//
// Paths are the system's (absolute paths are taken below TESSEL_ROOT).
// Options (a dictionary of these keys, each optional):
//   "copyResources", "copyExtendedAttributes"  booleans; files are copied
//       with their permission bits and times either way
//   "createCPIO"    true: write a cpio archive to the destination path
//   "compressCPIO"  "gzip": compress that archive
//   "extractCPIO"   true: the source is such an archive (compressed or
//       not); its folders and files are written below the destination
//       folder. An archive with an absolute name, a "..", a link or a
//       device is refused (EINVAL), as is a damaged one
//   "keepParent"    true: a folder's own name is the archive's top entry;
//       false: the entries are the folder's contents (a file is always
//       stored under its own name)
// A plain copy of a file onto an existing folder places the file inside
// the folder under its own name.
#pragma once

#include <functional>

#include "platform/primlib/values.h"

namespace tessel::payloadarchive {

struct PayloadArchiveCopier;

// Called with the copier and a text about a fatal error of a copy.
using PayloadArchiveFatalErrorHandler = std::function<void(PayloadArchiveCopier*, const char*)>;

// A new copier (never null here; the platform may give none).
PayloadArchiveCopier* PayloadArchiveCopierNew();
void PayloadArchiveCopierSetFatalErrorHandler(PayloadArchiveCopier* copier, PayloadArchiveFatalErrorHandler handler);
// 0 on success, else a POSIX error number (the handler has been told why).
int PayloadArchiveCopierCopyWithOptions(PayloadArchiveCopier* copier, const char* source, const char* destination,
                                        const prim::Ref<prim::Dictionary>& options);
void PayloadArchiveCopierFree(PayloadArchiveCopier* copier);

} // namespace tessel::payloadarchive
