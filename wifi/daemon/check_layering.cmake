# The Wi-Fi daemon's layering, checked on every build (cmake -P):
#   1. a part's own code (not its tests, fuzz targets or benchmarks) includes
#      headers of the parts below it only, in the order of SKEIN_LAYERS
#      (layering_manifest.cmake); the files right in wifi/daemon are the
#      part ".";
#   2. the upward includes still left are named one by one in
#      SKEIN_KNOWN_UPWARD ("file -> header"); any other upward include fails,
#      and so does an entry that no longer happens, so the list only shrinks;
#   3. every part's code lies in a part of SKEIN_LAYERS;
#   4. nothing outside test code includes a header under tests/, fuzz/ or
#      bench/.
# -DROOT: the source tree; -DMANIFEST: the order and the known upward
# includes; -DSTAMP: touched when everything holds.
include(${MANIFEST})

set(daemon wifi/daemon)

# The part of a path under wifi/daemon: its first folder, "." for a file
# right in it.
function(skein_part_of path out)
  string(LENGTH "${daemon}/" prefix)
  string(SUBSTRING "${path}" ${prefix} -1 rest)
  if(rest MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "." PARENT_SCOPE)
  endif()
endfunction()

set(problems "")
set(seen "")
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${daemon}/*.h ${ROOT}/${daemon}/*.cpp)
list(SORT files)
foreach(file ${files})
  if(file MATCHES "/(tests|fuzz|bench)/")
    continue()
  endif()
  skein_part_of(${file} part)
  list(FIND SKEIN_LAYERS ${part} level)
  if(level EQUAL -1)
    string(APPEND problems "\n  ${file}: ${part} is not a part of the daemon's layers")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${daemon}/")
  foreach(line ${lines})
    if(NOT line MATCHES "\"(${daemon}/[^\"]+)\"")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    if(header MATCHES "/(tests|fuzz|bench)/")
      string(APPEND problems "\n  ${file}: ${header} is test code")
      continue()
    endif()
    skein_part_of(${header} owner)
    if(owner STREQUAL part)
      continue()
    endif()
    list(FIND SKEIN_LAYERS ${owner} ownerLevel)
    if(ownerLevel EQUAL -1)
      string(APPEND problems "\n  ${file}: ${header} belongs to no part of the daemon's layers")
    elseif(ownerLevel GREATER level)
      set(entry "${file} -> ${header}")
      list(FIND SKEIN_KNOWN_UPWARD "${entry}" known)
      if(known EQUAL -1)
        string(APPEND problems "\n  ${file}: ${part} includes ${header} of ${owner}, a part above it")
      else()
        list(APPEND seen "${entry}")
      endif()
    endif()
  endforeach()
endforeach()

foreach(entry ${SKEIN_KNOWN_UPWARD})
  list(FIND seen "${entry}" found)
  if(found EQUAL -1)
    string(APPEND problems "\n  known upward include \"${entry}\" no longer happens: take it off the list")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "The Wi-Fi daemon's layering does not hold:${problems}")
endif()
file(TOUCH ${STAMP})
