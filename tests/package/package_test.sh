#!/bin/sh
# Builds the Debian package from an already built tree, then checks what it would put on a
# machine: files and modes, the conffile, the maintainer scripts, and the packaged binary.
# It installs into a throwaway root with a throwaway dpkg database; the machine's own dpkg
# database, /etc and services are not touched.
#
# usage: package_test.sh <cpack> <build dir> <version>
set -eu

cpack=$1
build=$2
expected_version="orbisk v$3 (simple version)"

work=$(mktemp -d "${TMPDIR:-/tmp}/orbisk-package-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check_mode() {  # path relative to the root, octal mode
  if [ ! -e "$root/$1" ]; then
    fail "$1 is missing from the package"
  elif [ "$(stat -c %a "$root/$1")" != "$2" ]; then
    fail "$1 has mode $(stat -c %a "$root/$1"), expected $2"
  fi
}

# 1. Build the package; the staging tree and the .deb go to the work directory.
if ! (cd "$build" && "$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake") \
    >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
set -- "$work"/out/orbisk_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "FAIL: expected one orbisk_*.deb, found: $*" >&2
  exit 1
fi
deb=$1
echo "package: $(basename "$deb")"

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
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" { print $6 }')
[ -z "$owners" ] || fail "entries not owned by root/root: $owners"

# 3. Files and modes.
root=$work/root
dpkg-deb -x "$deb" "$root"
check_mode usr/bin/orbisk 755
check_mode etc/orbisk 755
check_mode etc/orbisk/orbisk.yaml 600
check_mode usr/lib/systemd/system/orbisk.service 644
check_mode usr/share/man/man1/orbisk.1.gz 644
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

# 4. The packaged binary: the version line, alone and after reading the example configuration.
for args in "-v" "-c $root/etc/orbisk/orbisk.yaml -v"; do
  # shellcheck disable=SC2086
  out=$(timeout 10 "$root/usr/bin/orbisk" $args 2>"$work/stderr") && status=0 || status=$?
  if [ "$status" -ne 0 ] || [ "$out" != "$expected_version" ]; then
    fail "orbisk $args: exit $status, output '$out', errors '$(cat "$work/stderr")'"
  fi
done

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

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
