#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: the CTest suites, then the Node tests of the mail scripts.
# With the sanitizers our libraries and programs also carry libFuzzer's
# coverage instrumentation, so the fuzz targets' short runs (label fuzz) are
# steered by the parsers' branches; it costs the other tests about a fifth of
# their time. The test programs' own files go without it.
# TESSEL_SANITIZE=OFF builds without the sanitizers (and the instrumentation).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

tessel_install_deps
# mail/app's model keeps off its shell and the mail extensions to its public
# headers (the build holds mail/app to its layers).
scripts/check-mail-layering.sh
mkdir -p build
sanitize=${TESSEL_SANITIZE:-ON}
tessel_build build Debug -DTESSEL_SANITIZE="$sanitize" -DTESSEL_FUZZ_COVERAGE="$sanitize" -DTESSEL_BUILD_TESTS=ON

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Every part runs, pass or fail, so that the last check sees what they left.
status=0
ctest_failed=0
(cd build && ctest --output-on-failure -j"$(tessel_jobs)" --timeout 300) || { status=1; ctest_failed=1; }

mapfile -t node_tests < <(find mail scripts \( -name '*.test.js' -o -name '*.test.mjs' \) -not -path '*/node_modules/*' 2>/dev/null | sort)
if [ ${#node_tests[@]} -gt 0 ]; then
  node --test "${node_tests[@]}" || status=1
fi

# No process of the project outlives its tests.
tessel_end_leftovers build || status=1
# The failures are named again last, where the end of a long log shows them.
if [ "$ctest_failed" = 1 ]; then
  echo "error: these CTest tests failed:"
  sed 's/^/  /' build/Testing/Temporary/LastTestsFailed.log 2>/dev/null || echo "  (CTest left no list)"
fi
exit "$status"
