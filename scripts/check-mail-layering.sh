#!/usr/bin/env bash
# Holds the mail application to its layers. The build runs it (target
# mail_layering_check, which tessel_quillon waits for) and so does ./test.sh.
#
# 1. The subfolders of mail/app are ordered, lowest first, by LAYERS below
#    (the table of mail/app/README.md says why). A file of one subfolder
#    includes headers of its own subfolder and of lower ones only; what a
#    lower one needs of a higher one it declares as a hook in its own header
#    and the higher one installs it at start-up. The upward includes still
#    there are listed, each by file and header, in
#    mail/app/layering-known-upward.txt: the check fails on one that is not
#    listed, and on a listed one that is gone, so the list only shrinks.
#    Files of tests/, bench/ and fuzz/ folders may include what they like,
#    but those of the model's never include a header of the shell.
# 2. mail/extensions and mail/plugins (tests and all) include only the
#    headers of mail/app that mail/app/README.md declares public, between
#    its "public headers" markers.
#
# Exits non-zero and names every offending line when a rule is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

app=mail/app
[ -d "$app" ] || exit 0
LAYERS="model background services content conversation list mailboxes search scenes shell"
known=$app/layering-known-upward.txt
readme=$app/README.md
status=0

sources() {
  find "$@" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) -print0
}

# The model's own tests, benchmarks and fuzz targets stay off the shell too,
# relative includes and all.
shell_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*/)?(mail/app/shell/|\.\./shell/|\.\./\.\./shell/)'
if hits=$(sources $app/model | xargs -0 grep -nE "$shell_pattern"); then
  echo "mail layering: $app/model must not include headers of $app/shell:" >&2
  echo "$hits" >&2
  status=1
fi

# Every include across subfolders, as "file header", without tests, bench
# and fuzz folders on either side.
upward=$(find $app \( -name tests -o -name bench -o -name fuzz \) -prune -o -type f \
           \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) -print0 |
  xargs -0 grep -H -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]$app/[^\">]+[\">]" |
  awk -v app="$app" -v layers="$LAYERS" '
    BEGIN { n = split(layers, l, " "); for (i = 1; i <= n; i++) rank[l[i]] = i }
    function sub_of(path,   rest, slash) {
      rest = substr(path, length(app) + 2)
      slash = index(rest, "/")
      return slash ? substr(rest, 1, slash - 1) : "."
    }
    {
      colon = index($0, ":")
      file = substr($0, 1, colon - 1)
      target = substr($0, colon + 1)
      sub(/^[^"<]*["<]/, "", target); sub(/[">].*$/, "", target)
      if (target ~ /\/(tests|bench|fuzz)\//) next
      from = sub_of(file); to = sub_of(target)
      if (from == to) next
      if (!(from in rank) || !(to in rank)) {
        printf "UNRANKED %s %s\n", file, target
        next
      }
      if (rank[to] > rank[from]) printf "%s %s\n", file, target
    }' | sort -u)

if unranked=$(grep '^UNRANKED ' <<<"$upward"); then
  echo "mail layering: a subfolder of $app that LAYERS in $0 does not place:" >&2
  sed 's/^UNRANKED /  /' <<<"$unranked" >&2
  status=1
fi
upward=$(grep -v '^UNRANKED ' <<<"$upward" || true)
listed=$(grep -vE '^[[:space:]]*(#|$)' "$known" 2>/dev/null | awk '{ print $1, $2 }' | sort -u || true)
if new=$(comm -23 <(printf '%s\n' "$upward" | sed '/^$/d') <(printf '%s\n' "$listed" | sed '/^$/d')) && [ -n "$new" ]; then
  echo "mail layering: upward includes inside $app (order, lowest first: $LAYERS);" >&2
  echo "give the lower subfolder a hook the higher one installs instead:" >&2
  sed 's/^/  /' <<<"$new" >&2
  status=1
fi
if gone=$(comm -13 <(printf '%s\n' "$upward" | sed '/^$/d') <(printf '%s\n' "$listed" | sed '/^$/d')) && [ -n "$gone" ]; then
  echo "mail layering: these upward includes are gone; take them off $known:" >&2
  sed 's/^/  /' <<<"$gone" >&2
  status=1
fi

# The public headers of the application, as the README declares them.
public=$(awk '/<!-- public headers begin -->/ { on = 1; next }
              /<!-- public headers end -->/ { on = 0 }
              on' "$readme" | grep -oE "\`$app/[^\`]+\`" | tr -d '`' | sort -u || true)
if [ -z "$public" ]; then
  echo "mail layering: $readme declares no public headers" >&2
  status=1
fi
for outside in mail/extensions mail/plugins; do
  [ -d "$outside" ] || continue
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    header=$(grep -oE "$app/[^\">]+" <<<"${hit#*:*:}" | head -n 1)
    if ! grep -qxF "$header" <<<"$public"; then
      [ "${reported:-}" = 1 ] || echo "mail layering: $outside and the other outside users include only the public headers of $app ($readme):" >&2
      reported=1
      echo "  $hit" >&2
      status=1
    fi
  done < <(sources "$outside" | xargs -0 grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]$app/[^\">]+[\">]" || true)
done

[ "$status" = 0 ] && echo "mail layering: ok"
exit "$status"
