#!/usr/bin/env bash
# Prints how the subfolders of a folder include each other.
#
#   scripts/include-pairs.sh [--all] FOLDER
#
# FOLDER is a path from the repository's root (bluetooth/server, wifi/daemon,
# mail/app). Every .h and .cpp file below it counts but those of tests/,
# bench/ and fuzz/ folders (which may include what they like), and includes
# of their files do not count either; a file right in FOLDER counts as the
# subfolder ".". An include
# names its target by its path from the root ("FOLDER/<sub>/..."), as the
# project writes them.
#
# Output: one line "A <-> B  (m, n)" per pair of subfolders that include each
# other both ways (m includes from A into B, n back), then the count of such
# pairs. --all also lists every one-way arrow "A -> B  (m)".
set -euo pipefail

all=0
if [[ ${1:-} == --all ]]; then all=1; shift; fi
if [[ $# -ne 1 ]]; then
  echo "usage: $0 [--all] FOLDER" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1%/}"
if [[ ! -d "$root/$folder" ]]; then
  echo "$0: no folder $folder in $root" >&2
  exit 2
fi

cd "$root"
find "$folder" \( -name tests -o -name bench -o -name fuzz \) -prune -o \
  -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 grep -H -o -E "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"$folder/[^\"]+\"" 2>/dev/null |
  awk -v folder="$folder" -v all="$all" '
    function sub_of(path,   rest, slash) {
      rest = substr(path, length(folder) + 2)
      slash = index(rest, "/")
      return slash ? substr(rest, 1, slash - 1) : "."
    }
    {
      colon = index($0, ":")
      file = substr($0, 1, colon - 1)
      target = $0
      sub(/^[^"]*"/, "", target); sub(/"$/, "", target)
      if (target ~ /\/(tests|bench|fuzz)\//) next
      from = sub_of(file); to = sub_of(target)
      if (from != to) arrows[from SUBSEP to]++
    }
    END {
      pairs = 0
      n = 0
      for (key in arrows) keys[++n] = key
      # Sorted for a stable listing.
      for (i = 2; i <= n; i++) { k = keys[i]; for (j = i - 1; j > 0 && keys[j] > k; j--) keys[j + 1] = keys[j]; keys[j + 1] = k }
      for (i = 1; i <= n; i++) {
        split(keys[i], ab, SUBSEP)
        back = ab[2] SUBSEP ab[1]
        if (back in arrows) {
          if (ab[1] < ab[2]) {
            printf "%s <-> %s  (%d, %d)\n", ab[1], ab[2], arrows[keys[i]], arrows[back]
            pairs++
          }
        } else if (all) {
          printf "%s -> %s  (%d)\n", ab[1], ab[2], arrows[keys[i]]
        }
      }
      printf "%d pairs of subfolders include each other both ways\n", pairs
    }'
