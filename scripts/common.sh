# Shared by run.sh, test.sh and .ci/run: installs the Debian packages the
# build and the tests need (only those missing) and picks the compilers.

TESSEL_PACKAGES=(
  cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libplist-dev libplist-utils libssl-dev libsqlite3-dev tshark
  libprotobuf-dev protobuf-compiler
  libetpan-dev libgmime-3.0-dev dovecot-imapd
  nodejs
)

tessel_install_deps() {
  local missing=()
  local p
  for p in "${TESSEL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
      echo "error: packages missing and not running as root: ${missing[*]}" >&2
      return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

tessel_jobs() { nproc 2>/dev/null || echo 4; }

# Configures $1 with build type $2; further arguments go to cmake.
tessel_configure() {
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
}

# Configures and builds into $1 with build type $2; further arguments go to cmake.
tessel_build() {
  tessel_configure "$@" && ninja -C "$1" -j"$(tessel_jobs)"
}

# The fuzz build: the fuzz targets and every library they link, with the
# sanitizers and libFuzzer's coverage instrumentation throughout. Builds the
# targets named (all when none).
tessel_build_fuzz() {
  tessel_configure build-fuzz Debug -DTESSEL_SANITIZE=ON -DTESSEL_BUILD_TESTS=ON -DTESSEL_FUZZ_COVERAGE=ON \
    && ninja -C build-fuzz -j"$(tessel_jobs)" "${@:-tessel_fuzz_targets}"
}
