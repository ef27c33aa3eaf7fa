#!/usr/bin/env bash
# The mail application's message model sits below its shell: nothing in
# mail/app/model (sources, tests, fuzz targets, benchmarks) includes a header
# of mail/app/shell. What the model needs of the shell it is given through
# the interfaces of mail/app/model/mail_app_services.h. Exits non-zero and
# names every offending line when the rule is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

model=mail/app/model
[ -d "$model" ] || exit 0

# Quoted or angled includes, by full path or relative to the model.
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*/)?(mail/app/shell/|\.\./shell/|\.\./\.\./shell/)'
if hits=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inc' \
    "$pattern" "$model"); then
  echo "mail layering: $model must not include headers of mail/app/shell:" >&2
  echo "$hits" >&2
  exit 1
fi
echo "mail layering: ok"
