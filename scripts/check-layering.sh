#!/usr/bin/env bash
# Holds the subfolders of one folder to their order. The layering targets of
# the build run it (kelp_layering for bluetooth/server, skein_layering for
# wifi/daemon, mail_layering_check for mail/app), each with its own folder,
# order and list.
#
#   scripts/check-layering.sh --folder FOLDER --layers "LOWEST ... HIGHEST"
#       --known LIST [--name NAME] [--no-test-headers] [--stamp FILE]
#
# FOLDER is a path from the repository's root; a file right in it is the
# subfolder ".". The code of a subfolder (not that of its tests/, bench/ and
# fuzz/ folders, which may include what they like) includes headers of its
# own subfolder and of those before it in --layers only; every subfolder
# with code has its place there. An include names its target by its path
# from the root ("FOLDER/<sub>/...", in quotes or angle brackets).
#
# LIST names the upward includes still there, one a line, "file -> header"
# or "file header", each path from the root or from FOLDER; "#" starts a
# note. The check fails on an upward include the list does not name, and on
# an entry that no longer occurs, so the list only shrinks: what a lower
# subfolder needs of a higher one it declares as a hook, which the higher one
# installs. A missing LIST is an empty one.
#
# --no-test-headers: code outside tests/, bench/ and fuzz/ includes no header
# of theirs either (otherwise such includes are not looked at).
# --stamp FILE is touched when everything holds, for the build's custom
# command. Exits 1 and names every offending include when a rule is broken,
# 2 on bad usage.
set -euo pipefail

usage() {
  echo "usage: $0 --folder FOLDER --layers \"LOWEST ... HIGHEST\" --known LIST" \
       "[--name NAME] [--no-test-headers] [--stamp FILE]" >&2
  exit 2
}

folder="" layers="" known="" name="" stamp="" no_test_headers=0
while [[ $# -gt 0 ]]; do
  [[ $1 == --no-test-headers || $# -ge 2 ]] || usage
  case $1 in
    --folder) folder=${2%/}; shift 2 ;;
    --layers) layers=$2; shift 2 ;;
    --known) known=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    --stamp) stamp=$2; shift 2 ;;
    --no-test-headers) no_test_headers=1; shift ;;
    *) usage ;;
  esac
done
[[ -n $folder && -n $layers && -n $known ]] || usage
name=${name:-$folder}

cd "$(dirname "$0")/.."
if [[ ! -d $folder ]]; then
  echo "$name layering: no folder $folder" >&2
  exit 2
fi

# Every file of the folder's own code, and its includes of the folder.
mapfile -d '' files < <(find "$folder" \( -name tests -o -name bench -o -name fuzz \) -prune -o -type f \
  \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' -o -name '*.def' \) -print0 |
  sort -z)
includes=""
if [[ ${#files[@]} -gt 0 ]]; then
  includes=$(grep -H -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]$folder/[^\">]+[\">]" "${files[@]}" || true)
fi

# "UPWARD file header" per upward include; UNRANKED and TESTCODE for the
# other faults. Every file counts for UNRANKED, with includes or without.
found=$( { [[ ${#files[@]} -eq 0 ]] || printf 'FILE %s\n' "${files[@]}"; printf '%s\n' "$includes" | sed '/^$/d; s/^/INCLUDE /'; } |
  awk -v folder="$folder" -v layers="$layers" -v no_tests="$no_test_headers" '
    BEGIN { n = split(layers, l, " "); for (i = 1; i <= n; i++) rank[l[i]] = i }
    function sub_of(path,   rest, slash) {
      rest = substr(path, length(folder) + 2)
      slash = index(rest, "/")
      return slash ? substr(rest, 1, slash - 1) : "."
    }
    $1 == "FILE" {
      file = substr($0, 6)
      if (!(sub_of(file) in rank)) printf "UNRANKED %s\n", file
      next
    }
    {
      line = substr($0, 9)
      colon = index(line, ":")
      file = substr(line, 1, colon - 1)
      target = substr(line, colon + 1)
      sub(/^[^"<]*["<]/, "", target); sub(/[">].*$/, "", target)
      if (target ~ /\/(tests|bench|fuzz)\//) {
        if (no_tests) printf "TESTCODE %s %s\n", file, target
        next
      }
      from = sub_of(file); to = sub_of(target)
      if (from == to || !(from in rank)) next
      if (!(to in rank)) printf "UNRANKED %s %s\n", file, target
      else if (rank[to] > rank[from]) printf "UPWARD %s %s\n", file, target
    }' | sort -u)

# The list, as "file header" from the root.
listed=""
if [[ -f $known ]]; then
  listed=$(awk -v folder="$folder" -v list="$known" '
    function from_root(path) { return index(path, folder "/") == 1 ? path : folder "/" path }
    {
      sub(/#.*$/, "")
      if ($0 ~ /^[[:space:]]*$/) next
      if (NF == 3 && $2 == "->") print from_root($1), from_root($3)
      else if (NF == 2) print from_root($1), from_root($2)
      else printf "MALFORMED %s\n", $0
    }' "$known" | sort -u)
fi

status=0
report() { # heading, then the lines, indented
  local heading=$1 lines=$2
  [[ -n $lines ]] || return 0
  echo "$name layering: $heading" >&2
  sed 's/^/  /' <<<"$lines" >&2
  status=1
}
pick() { grep "^$1 " <<<"$2" | sed "s/^$1 //" || true; }

report "a subfolder that --layers does not place (order, lowest first: $layers):" "$(pick UNRANKED "$found")"
report "code outside tests/, bench/ and fuzz/ includes their headers:" "$(pick TESTCODE "$found")"
report "lines of $known that are not \"file -> header\":" "$(pick MALFORMED "$listed")"
upward=$(pick UPWARD "$found")
listed=$(grep -v '^MALFORMED ' <<<"$listed" || true)
report "upward includes inside $folder (order, lowest first: $layers);
give the lower subfolder a hook the higher one installs instead:" \
  "$(comm -23 <(sed '/^$/d' <<<"$upward") <(sed '/^$/d' <<<"$listed") | sed 's/ / -> /')"
report "these upward includes are gone; take them off $known:" \
  "$(comm -13 <(sed '/^$/d' <<<"$upward") <(sed '/^$/d' <<<"$listed") | sed 's/ / -> /')"

[[ $status == 0 ]] || exit 1
[[ -z $stamp ]] || touch "$stamp"
echo "$name layering: ok"
