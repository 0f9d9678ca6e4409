#!/bin/sh
# Builds the Debian packages (orbisk and orbisk-dbgsym) from an already built tree, then checks
# what they would put on a machine: files and modes, the conffile, the maintainer scripts, the
# size of the stripped binary and its separate debug information, lintian's verdict, and the
# packaged binary. It installs into a throwaway root with a throwaway dpkg database, and there
# shows a failure record with file and line from the installed packages; the machine's own dpkg
# database, /etc, /usr/lib/debug and services are not touched.
#
# usage: package_test.sh <cpack> <build dir> <version>
set -eu

cpack=$1
build=$2
version=$3
expected_version="orbisk v$version (simple version)"
# The agent's package stays small: the binary without its debug information is about 4 MB.
max_binary_bytes=8000000
max_package_bytes=8000000

work=$(mktemp -d "${TMPDIR:-/tmp}/orbisk-package-XXXXXX")
lintian_pids=""
# shellcheck disable=SC2086 # the list of process ids splits into its words
trap '[ -z "$lintian_pids" ] || kill $lintian_pids 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check_mode_in() {  # root, path relative to it, octal mode
  if [ ! -e "$1/$2" ]; then
    fail "$2 is missing from the package"
  elif [ "$(stat -c %a "$1/$2")" != "$3" ]; then
    fail "$2 has mode $(stat -c %a "$1/$2"), expected $3"
  fi
}
check_mode() { check_mode_in "$root" "$@"; }

# 1. Build the package; the staging tree and the .deb go to the work directory. The packages
#    ship compressed with xz; here they are built with gzip, which takes a second where xz takes
#    twelve over the 70 MB debug file, and makes larger files: the size bounds below hold for
#    the shipped packages a fortiori. Everything else in them is the same.
grep -q '^set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")$' "$build/CPackConfig.cmake" ||
  fail "the packages are no longer set to ship compressed with xz"
if ! (cd "$build" && "$cpack" -G DEB -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip -B "$work/out" \
    --config "$build/CPackConfig.cmake") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
one_file() {  # a glob that must name exactly one file
  # shellcheck disable=SC2086
  set -- $1
  if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "FAIL: expected one file, found: $*" >&2
    exit 1
  fi
  echo "$1"
}
deb=$(one_file "$work/out/orbisk_*.deb")
dbgsym=$(one_file "$work/out/orbisk-dbgsym_*.deb")
echo "packages: $(basename "$deb") ($(stat -c %s "$deb") bytes)," \
  "$(basename "$dbgsym") ($(stat -c %s "$dbgsym") bytes)"

# 2. Control data: dependencies from the linked libraries, the conffile, the scripts.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libssl3; do
  case "$depends" in
    *"$library"*) ;;
    *) fail "Depends is '$depends', expected the $library dependency found by dpkg-shlibdeps" ;;
  esac
done
conffiles=$(dpkg-deb -I "$deb" conffiles)
[ "$conffiles" = "/etc/orbisk/orbisk.yaml" ] || fail "conffiles lists '$conffiles'"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  if [ ! -x "$work/control/$script" ]; then
    fail "maintainer script $script is missing or not executable"
  elif ! sh -n "$work/control/$script"; then
    fail "maintainer script $script does not parse"
  fi
done
for package in "$deb" "$dbgsym"; do
  owners=$(dpkg-deb -c "$package" | awk '$2 != "root/root" { print $6 }')
  [ -z "$owners" ] || fail "$(basename "$package"): entries not owned by root/root: $owners"
done
# The debug package belongs to exactly this build of the agent.
[ "$(dpkg-deb -f "$dbgsym" Depends)" = "orbisk (= $version-1)" ] ||
  fail "orbisk-dbgsym depends on '$(dpkg-deb -f "$dbgsym" Depends)', expected 'orbisk (= $version-1)'"
[ "$(dpkg-deb -f "$dbgsym" Section)" = debug ] || fail "orbisk-dbgsym is not in the section debug"

# 2b. lintian: no errors in either package. Warnings are printed, not failed on (the 0600
#     configuration holding the key, systemctl in the maintainer scripts are on purpose). It
#     reads the packages while the checks below run, one run for each package side by side
#     (most of a run is lintian's own start), and its verdict is taken at the end.
if command -v lintian >/dev/null 2>&1; then
  for package in "$deb" "$dbgsym"; do
    lintian --no-cfg --fail-on error "$package" >"$work/lintian-$(basename "$package").log" 2>&1 &
    lintian_pids="$lintian_pids $!"
  done
else
  fail "lintian is missing (scripts/install-deps installs it)"
fi
lintian_verdict() {
  set -- "$deb" "$dbgsym"
  for pid in $lintian_pids; do
    log="$work/lintian-$(basename "$1").log"
    shift
    if wait "$pid"; then
      grep -v '^running with root privileges' "$log" || true
    else
      cat "$log" >&2
      fail "lintian reports errors in $(basename "$log" .log | sed 's/^lintian-//')"
    fi
  done
  lintian_pids=""
}

# 3. Files and modes.
root=$work/root
dpkg-deb -x "$deb" "$root"
check_mode usr/bin/orbisk 755
check_mode etc/orbisk 755
check_mode etc/orbisk/orbisk.yaml 600
check_mode usr/lib/systemd/system/orbisk.service 644
check_mode usr/share/man/man1/orbisk.1.gz 644
check_mode usr/share/doc/orbisk/copyright 644
check_mode usr/share/doc/orbisk/changelog.Debian.gz 644
# shellcheck disable=SC2015 # fails when either the test or the first line fails
gzip -t "$root/usr/share/doc/orbisk/changelog.Debian.gz" 2>/dev/null &&
  gzip -dc "$root/usr/share/doc/orbisk/changelog.Debian.gz" | head -n 1 |
  grep -qx "orbisk ($version-1) unstable; urgency=medium" ||
  fail "the Debian changelog does not start with the entry for $version-1"

unit=$root/usr/lib/systemd/system/orbisk.service
if [ -f "$unit" ]; then
  grep -qx 'ExecStart=/usr/bin/orbisk -c /etc/orbisk/orbisk.yaml' "$unit" ||
    fail "the unit does not run /usr/bin/orbisk -c /etc/orbisk/orbisk.yaml"
  grep -q '^Protect\(Proc=invisible\|Subset=pid\)' "$unit" &&
    fail "the unit hides /proc entries the agent reads"
fi
if [ -f "$root/usr/share/man/man1/orbisk.1.gz" ]; then
  gzip -dc "$root/usr/share/man/man1/orbisk.1.gz" | grep -q '^\.TH ORBISK 1' ||
    fail "the manual page is not a compressed orbisk(1) page"
fi
grep -q '^key: change-me$' "$root/etc/orbisk/orbisk.yaml" ||
  fail "the example configuration lacks the placeholder key"

# 3b. The binary: within its size bound, stripped of its debug sections, and its line tables
#     in the debug package at the path its build ID gives.
binary=$root/usr/bin/orbisk
binary_bytes=$(stat -c %s "$binary")
deb_bytes=$(stat -c %s "$deb")
echo "usr/bin/orbisk: $binary_bytes bytes"
[ "$binary_bytes" -le "$max_binary_bytes" ] ||
  fail "usr/bin/orbisk is $binary_bytes bytes, over the bound of $max_binary_bytes"
[ "$deb_bytes" -le "$max_package_bytes" ] ||
  fail "$(basename "$deb") is $deb_bytes bytes, over the bound of $max_package_bytes"
LC_ALL=C readelf -S -W "$binary" | grep -q ' \.debug_' && fail "usr/bin/orbisk keeps debug sections"
build_id=$(LC_ALL=C readelf -n "$binary" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
debug_file=usr/lib/debug/.build-id/unknown.debug
if [ -z "$build_id" ]; then
  fail "usr/bin/orbisk has no build ID"
else
  rest=${build_id#??}
  debug_file=usr/lib/debug/.build-id/${build_id%"$rest"}/$rest.debug
  dbgsym_root=$work/dbgsym-root
  dpkg-deb -x "$dbgsym" "$dbgsym_root"
  check_mode_in "$dbgsym_root" "$debug_file" 644
  check_mode_in "$dbgsym_root" usr/share/doc/orbisk-dbgsym/copyright 644
  LC_ALL=C readelf -S -W "$dbgsym_root/$debug_file" 2>/dev/null | grep -q ' \.debug_line ' ||
    fail "$debug_file holds no line tables"
  echo "$debug_file: $(stat -c %s "$dbgsym_root/$debug_file") bytes"
fi

# 4. The packaged binary: the version line, alone and after reading the example configuration.
for args in "-v" "-c $root/etc/orbisk/orbisk.yaml -v"; do
  # shellcheck disable=SC2086
  out=$(timeout 10 "$root/usr/bin/orbisk" $args 2>"$work/stderr") && status=0 || status=$?
  if [ "$status" -ne 0 ] || [ "$out" != "$expected_version" ]; then
    fail "orbisk $args: exit $status, output '$out', errors '$(cat "$work/stderr")'"
  fi
done

# A failure record of the installed agent: a status request on a fixture host whose counters do
# not move fails inside the handler (every busy fraction is 0 / 0), and the agent prints the
# record with its stack on standard error. libbacktrace looks the debug file up at the fixed
# path /usr/lib/debug/.build-id/...: the agent runs in a mount namespace of its own, where
# /usr/lib/debug is the given folder (a read-only overlay of /usr/lib makes the mount point, so
# the machine's /usr/lib stays as it is). Prints the record into the file named by $3, the
# agent's standard output into $3.out. The fixture (failure_fixture) is made before.
#   failure_record <installed root> <folder standing for /usr/lib/debug> <record file>
fixture=$work/fixture
failure_fixture() {
  mkdir -p "$fixture/proc/1" "$fixture/proc/net" "$fixture/sys" "$fixture/etc" \
    "$work/lib-stub/debug" /tmp/orbisk-test-ports
  printf 'cpu  1 0 1 8 0 0 0 0 0 0\ncpu0 1 0 1 8 0 0 0 0 0 0\nbtime 1700000000\n' \
    >"$fixture/proc/stat"
  printf 'Inter-|\n face |\n  eth0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n' >"$fixture/proc/net/dev"
  printf 'MemTotal: 1000 kB\nMemFree: 200 kB\nMemAvailable: 500 kB\n' >"$fixture/proc/meminfo"
  printf 'pgfault 1\n' >"$fixture/proc/vmstat"
  printf '22 1 0:21 / /run rw - tmpfs tmpfs rw\n' >"$fixture/proc/1/mountinfo"
  printf '3.19.1\n' >"$fixture/etc/alpine-release"
}
failure_record() {
  # A loopback port no other test holds: the lock files the end-to-end tests take too.
  port=""
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    candidate=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    exec 9>"/tmp/orbisk-test-ports/$candidate"
    if flock -n 9; then
      port=$candidate
      break
    fi
  done
  [ -n "$port" ] || { fail "no free loopback port could be reserved"; return; }
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  HOST_PROC=$fixture/proc HOST_SYS=$fixture/sys HOST_ETC=$fixture/etc \
    unshare --mount --propagation private sh -c '
      mount -t overlay overlay -o "lowerdir=$1:/usr/lib" /usr/lib &&
        mount --bind "$2" /usr/lib/debug && shift 2 && exec "$@"' \
    sh "$work/lib-stub" "$2" "$1/usr/bin/orbisk" -key k -port "$port" \
    </dev/null >"$3.out" 2>"$3" 9>&- &
  agent=$!
  # Bounded waits: the agent listens within seconds (the request goes only to the process this
  # test started: unshare and sh exec, so its pid is the agent's), and writes the record (ending
  # in the colour reset) as it answers.
  listening=0
  for _ in $(seq 500); do
    if ss -Hltnp "sport = :$port" | grep -q "pid=$agent,"; then
      listening=1
      break
    fi
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.02
  done
  code=none
  if [ "$listening" -eq 1 ]; then
    code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Key: k' "http://127.0.0.1:$port/walled") ||
      true
  fi
  reset=$(printf '\033[0m')
  for _ in $(seq 500); do
    grep -qF "$reset" "$3" && break
    sleep 0.02
  done
  kill "$agent" 2>/dev/null || true
  wait "$agent" 2>/dev/null || true
  exec 9>&-
  [ "$code" = 500 ] ||
    fail "the failing request answered '$code', expected 500: $(cat "$3.out" "$3")"
  grep -q 'panic recovered' "$3" || fail "no failure record on standard error: $(cat "$3")"
}
# failure_record in the background: its checks' failures are printed, and the process ends
# with status 1 when there were any (failure_record_wait counts them).
failure_record_started() {
  # shellcheck disable=SC2030,SC2031 # the subshell's own count, told by its exit status
  (
    failures=0
    failure_record "$@"
    [ "$failures" -eq 0 ]
  ) &
}
failure_record_wait() {  # pid
  # shellcheck disable=SC2031 # the parent's count
  wait "$1" || failures=$((failures + 1))
}

# 5. Install, reinstall, remove and purge with dpkg into a throwaway root and database. The
#    maintainer scripts run outside a chroot with DPKG_ROOT set, and must then leave systemd
#    alone. dpkg needs root for this; elsewhere the step is skipped.
if [ "$(id -u)" -eq 0 ]; then
  instdir=$work/instdir
  admin=$work/admin
  mkdir -p "$instdir" "$admin/info" "$admin/updates" "$admin/triggers"
  : >"$admin/status"
  : >"$admin/available"
  dpkg_run() {
    dpkg --instdir="$instdir" --admindir="$admin" --force-script-chrootless --force-depends \
      --force-confdef --force-confold --log=/dev/null "$@" >>"$work/dpkg.log" 2>&1 ||
      { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }
  }
  config=$instdir/etc/orbisk/orbisk.yaml
  dpkg_run --install "$deb"
  [ -x "$instdir/usr/bin/orbisk" ] || fail "dpkg --install left no binary"
  grep -q "^ /etc/orbisk/orbisk.yaml [0-9a-f]\{32\}$" "$admin/status" ||
    fail "dpkg did not record the conffile"
  # A frame of orbisk's own code, with file and line: ".../src/<folders>/<file>.cpp:<line> (0x...)".
  own_frame='\(^\|/\)src/[^ ]*\.[ch]pp:[1-9][0-9]* (0x[0-9a-f]*)$'
  # The agent alone: its failure records show addresses, not files and lines. Its /usr/lib/debug
  # is an empty folder, and libbacktrace looks for no debug file below the root it is installed
  # in, so the dbgsym package is installed there meanwhile for the second record, run beside it.
  failure_fixture
  mkdir -p "$work/no-debug"
  failure_record_started "$instdir" "$work/no-debug" "$work/record-without-dbgsym"
  record_without=$!
  # With orbisk-dbgsym installed, the same record names the file and line of each frame.
  dpkg_run --install "$dbgsym"
  [ -f "$instdir/$debug_file" ] || fail "dpkg --install of orbisk-dbgsym left no $debug_file"
  failure_record_started "$instdir" "$instdir/usr/lib/debug" "$work/record-with-dbgsym"
  record_with=$!
  failure_record_wait "$record_without"
  failure_record_wait "$record_with"
  grep -q "$own_frame" "$work/record-without-dbgsym" &&
    fail "the stripped binary still names files and lines: $(cat "$work/record-without-dbgsym")"
  grep -q '^??:0 (0x[0-9a-f]*)$' "$work/record-without-dbgsym" ||
    fail "the record without debug symbols shows no addresses: $(cat "$work/record-without-dbgsym")"
  if grep -q "$own_frame" "$work/record-with-dbgsym"; then
    echo "failure record of the installed packages:"
    sed 's/\x1b\[[0-9;]*m//g' "$work/record-with-dbgsym" | sed -n '/panic recovered/,$p' | head -n 6
  else
    fail "with orbisk-dbgsym, the record names no file and line: $(cat "$work/record-with-dbgsym")"
  fi
  dpkg_run --remove orbisk-dbgsym
  [ ! -e "$instdir/$debug_file" ] || fail "dpkg --remove orbisk-dbgsym left $debug_file"
  # An edited configuration survives a reinstallation and a removal; a purge takes it away.
  sed -i 's/^key: change-me$/key: edited-by-the-administrator/' "$config"
  dpkg_run --install "$deb"
  grep -q '^key: edited-by-the-administrator$' "$config" ||
    fail "reinstalling replaced the edited configuration"
  dpkg_run --remove orbisk
  [ ! -e "$instdir/usr/bin/orbisk" ] || fail "dpkg --remove left the binary"
  grep -q '^key: edited-by-the-administrator$' "$config" ||
    fail "removing (without purging) dropped the configuration"
  dpkg_run --purge orbisk
  [ ! -e "$config" ] || fail "purging left the configuration"
else
  echo "not root: skipped the dpkg install into a throwaway root"
fi

lintian_verdict

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
