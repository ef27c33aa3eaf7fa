#!/usr/bin/env bash
# Holds the mail application to the rules of its own beside the order of its
# subfolders (which scripts/check-layering.sh holds it to, with the order
# MAIL_APP_LAYERS of mail/app/CMakeLists.txt). The build runs both (target
# mail_layering_check, which tessel_quillon waits for); ./test.sh runs this.
#
# 1. The model's files, those of its tests/, bench/ and fuzz/ folders too,
#    never include a header of the shell.
# 2. mail/extensions and mail/plugins (tests and all) include only the
#    headers of mail/app that mail/app/README.md declares public, between
#    its "public headers" markers.
#
# Exits non-zero and names every offending line when a rule is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

app=mail/app
[ -d "$app" ] || exit 0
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
