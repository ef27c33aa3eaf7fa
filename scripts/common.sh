# Shared by run.sh, test.sh and .ci/run: installs the Debian packages the
# build and the tests need (only those missing) and picks the compilers.

TESSEL_PACKAGES=(
  cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libplist-dev libplist-utils libssl-dev libsqlite3-dev tshark libedit-dev zlib1g-dev
  libgeographiclib-dev libical-dev libgdk-pixbuf-2.0-dev libsbc-dev
  libprotobuf-dev protobuf-compiler
  iperf3 dnsmasq-base openssl
  nlohmann-json3-dev node-jsdom
  libetpan-dev libgmime-3.0-dev libidn2-dev libxml2-dev librsvg2-dev libpng-dev dovecot-imapd libicu-dev
  libfreetype-dev fonts-dejavu-core fonts-inter adwaita-icon-theme
  nodejs iproute2 iputils-ping traceroute curl python3-vobject lighttpd lighttpd-mod-openssl
  libwebkit2gtk-4.1-dev xvfb xauth poppler-utils
  libcurl4-gnutls-dev cpio net-tools tcpdump libpcap-dev
  postfix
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
    # The mail tests run their own Postfix instances; the system's stays unconfigured.
    echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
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

# Stops what runs on its own for $TESSEL_ROOT: the service launcher (which
# stops its jobs and the helpers they started) and the notification hub,
# which clients start detached. Each gets SIGTERM, then 2 s, then SIGKILL.
# A pid file whose process is another program is left alone. With
# --verbose, each process stopped is named.
tessel_stop_root() {
  local entry file program pid exe verbose=0
  [ "${1:-}" = --verbose ] && verbose=1
  # notifyd last: the hubs post notifications while they end, and a post
  # finding no notifyd starts one again.
  for entry in "var/run/warden.pid:wardend" "var/run/noticehubd.lock:noticehubd" \
      "var/run/usernotificationd.lock:usernotificationd" "var/run/notifyd.lock:notifyd"; do
    file="$TESSEL_ROOT/${entry%%:*}"
    program="${entry##*:}"
    pid=$(head -n 1 "$file" 2>/dev/null | tr -dc 0-9) || true
    [ -n "$pid" ] || continue
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    [ "$(basename "$exe")" = "$program" ] || continue
    kill -TERM "$pid" 2>/dev/null || continue
    local i
    for i in $(seq 20); do
      tessel_running "$pid" || break
      sleep 0.1
    done
    tessel_running "$pid" && kill -KILL "$pid" 2>/dev/null || true
    [ $verbose = 1 ] && echo "stopped $program (pid $pid) of $TESSEL_ROOT"
  done
  return 0
}

# Whether process $1 runs (a zombie its parent has not reaped yet does not).
tessel_running() {
  local state
  state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# The processes still running a program of build directory $1 (its bin
# directory), one "pid program arguments" line each.
tessel_build_processes() {
  local bin pid exe
  bin=$(cd "$1/bin" 2>/dev/null && pwd -P) || return 0
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$pid" = "$$" ] && continue
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    case "$exe" in
      "$bin"/*)
        tessel_running "$pid" || continue
        echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        ;;
    esac
  done
}

# After a test run: whatever of build directory $1 still runs once its
# daemons had about 10 s to stop by themselves is named, ended (SIGTERM, then
# SIGKILL after 2 s) and fails the run.
tessel_end_leftovers() {
  local left i
  for i in $(seq 30); do
    left=$(tessel_build_processes "$1")
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  echo "error: processes of the tests are still running after the run:" >&2
  echo "$left" | sed 's/^/  /' >&2
  local pid
  for pid in $(echo "$left" | cut -d' ' -f1); do kill -TERM "$pid" 2>/dev/null || true; done
  for i in $(seq 20); do
    [ -z "$(tessel_build_processes "$1")" ] && break
    sleep 0.1
  done
  for pid in $(tessel_build_processes "$1" | cut -d' ' -f1); do kill -KILL "$pid" 2>/dev/null || true; done
  return 1
}

# The launch descriptions the run scripts write into a root's
# System/Library/LaunchDaemons (./run.sh's system, the diagnostics mode),
# by label. Each script removes all of them before it writes its own, so a
# run on a root another run used starts only its own jobs; descriptions of
# other names there are left alone.
TESSEL_RUN_JOBS=(com.corvex.server.bluetooth com.corvex.skeind com.tessel.wifidriver com.tessel.hailcastd
  com.tessel.unlock com.tessel.btcontroller com.tessel.driftpaird com.tessel.btheadset.controller com.tessel.btheadset)

# Removes the run scripts' launch descriptions from DIR: tessel_clear_run_jobs DIR.
tessel_clear_run_jobs() {
  local label
  for label in "${TESSEL_RUN_JOBS[@]}"; do rm -f "$1/$label.plist"; done
}

# A job wardend keeps running, described in DIR:
# tessel_keep_alive_job DIR LABEL PROGRAM [ARG...].
tessel_keep_alive_job() {
  local dir=$1 label=$2 arg
  shift 2
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
    printf '\t<key>Label</key>\n\t<string>%s</string>\n\t<key>ProgramArguments</key>\n\t<array>\n' "$label"
    for arg in "$@"; do printf '\t\t<string>%s</string>\n' "$arg"; done
    printf '\t</array>\n\t<key>KeepAlive</key>\n\t<true/>\n</dict>\n</plist>\n'
  } > "$dir/$label.plist"
}

# The root's entitlement policy, FILE, giving each PROGRAM (a path) its
# boolean entitlements: tessel_write_entitlements FILE PROGRAM ENTITLEMENT...
# (several for one program separated by commas, as a program appears once).
# An ENTITLEMENT of the form identity=ID gives the program that signing and
# bundle identifier instead (the identity its peers check).
# A run script writes the one it needs at every start: another run's policy
# on the same root would refuse its clients.
tessel_write_entitlements() {
  local file=$1
  shift
  mkdir -p "$(dirname "$file")"
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
    while [ $# -ge 2 ]; do
      printf '\t<key>%s</key>\n\t<dict>\n' "$1"
      case $2 in
        identity=*)
          printf '\t\t<key>SigningIdentifier</key>\n\t\t<string>%s</string>\n' "${2#identity=}"
          printf '\t\t<key>BundleIdentifier</key>\n\t\t<string>%s</string>\n' "${2#identity=}"
          printf '\t\t<key>Entitlements</key>\n\t\t<dict/>\n\t</dict>\n' ;;
        *)
          printf '\t\t<key>Entitlements</key>\n\t\t<dict>\n'
          local entitlement
          for entitlement in ${2//,/ }; do
            printf '\t\t\t<key>%s</key>\n\t\t\t<true/>\n' "$entitlement"
          done
          printf '\t\t</dict>\n\t</dict>\n' ;;
      esac
      shift 2
    done
    printf '</dict>\n</plist>\n'
  } > "$file"
}
