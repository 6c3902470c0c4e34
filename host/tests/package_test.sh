#!/bin/sh
# Builds the Debian package of this build tree with CPack and checks it with dpkg-deb: the files and their
# modes, the program's path to the client library, the control fields and the maintainer scripts.
#   package_test.sh <build folder> <version>
set -eu
build=$1
version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack"
}
deb="$work/out/velmo-vpn_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work/out")"

dpkg-deb --contents "$deb" | awk '{ print $1, $6 }' >"$work/contents"
for entry in \
  "-rwxr-xr-x ./usr/bin/velmo-vpn" \
  "-rwxr-xr-x ./usr/sbin/velmovpn-service" \
  "-rw-r--r-- ./usr/lib/velmo-vpn/libapp.so" \
  "-rw-r--r-- ./usr/share/applications/velmo-vpn.desktop" \
  "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/velmo-vpn.svg" \
  "-rw-r--r-- ./usr/share/velmo-vpn/assets/geo/ru.txt"; do
  grep -qxF -- "$entry" "$work/contents" || fail "missing $entry; the package holds:
$(cat "$work/contents")"
done
# Only the product: no test programs, lab tools, headers or build files.
stray=$(awk '$1 !~ /^d/ { print $2 }' "$work/contents" |
  grep -vE '^\./usr/(bin/velmo-vpn|sbin/velmovpn-service|lib/velmo-vpn/libapp\.so|share/applications/velmo-vpn\.desktop|share/icons/hicolor/scalable/apps/velmo-vpn\.svg|share/velmo-vpn/assets/geo/[a-z]+\.txt)$' || true)
[ -z "$stray" ] || fail "files that do not belong in the package: $stray"

# The installed program finds the client library in its private folder.
dpkg-deb --extract "$deb" "$work/root"
ldd "$work/root/usr/bin/velmo-vpn" >"$work/ldd" 2>&1 || true
grep -qF "libapp.so => $work/root/usr/bin/../lib/velmo-vpn/libapp.so" "$work/ldd" ||
  fail "velmo-vpn does not find its libapp.so: $(grep libapp "$work/ldd")"
grep -qxF "Exec=velmo-vpn" "$work/root/usr/share/applications/velmo-vpn.desktop" || fail "desktop entry's Exec"
grep -qxF "Icon=velmo-vpn" "$work/root/usr/share/applications/velmo-vpn.desktop" || fail "desktop entry's Icon"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = velmo-vpn ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
depends=$(field Depends)
# One dependency found in the libraries (shlibdeps), and the ones Qt loads at run time or the scripts need.
for package in libqt6quick6 libqt6keychain1 qml6-module-qtquick-controls qt6-qpa-plugins systemd; do
  echo "$depends" | tr ',' '\n' | grep -qE "^ *$package( |\$)" || fail "Depends lacks $package: $depends"
done

dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm; do
  [ -x "$work/control/$script" ] || fail "$script is missing or not executable"
  sh -n "$work/control/$script" || fail "$script does not parse"
done
# The scripts run the service's own install and uninstall, each for the step of dpkg it belongs to.
run_script() {  # <script> <dpkg's argument>: the service commands the script runs
  sed -e 's|"/usr/sbin/velmovpn-service"|velmovpn_service|' -e 's|\[ -d /run/systemd/system \]|true|' \
    "$work/control/$1" >"$work/$1.sh"
  script="$work/$1.sh"
  (velmovpn_service() { echo "velmovpn-service $*"; }; set -- "$2"; . "$script") | tr '\n' ';'
}
[ "$(run_script postinst configure)" = "velmovpn-service install;" ] || fail "postinst configure: $(run_script postinst configure)"
[ "$(run_script prerm remove)" = "velmovpn-service uninstall;" ] || fail "prerm remove: $(run_script prerm remove)"
[ "$(run_script prerm upgrade)" = "velmovpn-service uninstall;" ] || fail "prerm upgrade: $(run_script prerm upgrade)"
[ -z "$(run_script postinst abort-upgrade)" ] || fail "postinst abort-upgrade runs: $(run_script postinst abort-upgrade)"
echo "package $(basename "$deb") checked"
