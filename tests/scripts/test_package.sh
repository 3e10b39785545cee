#!/usr/bin/env bash
# The Debian package of the test build's own program, as scripts/package makes it: lintian
# finds no error or warning in it, its desktop entry validates, and it installs, runs and
# goes again without a trace. The install happens in a throw-away copy of this machine: an
# overlay over / in a mount namespace of the test's own, so the machine's packages, files and
# dpkg database are never touched and nothing is left on any path.
# Usage: test_package.sh <source dir> <build dir>
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps lintian desktop-file-validate; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
done

work=$(mktemp -d)
inside=0
cleanup() {
  # unshare waits out SIGTERM; killed, it takes its child, whose end ends every process of
  # its PID namespace.
  ((inside == 0)) || { kill -KILL "$inside" 2>/dev/null || true; wait "$inside" 2>/dev/null || true; }
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP  # through the EXIT trap

deb=$("$source_dir/scripts/package" --output "$work" "$build" | tail -n 1)
[[ $deb == "$work"/ostavel_*_*.deb && -f $deb ]] || fail "scripts/package made no package: '$deb'"
# The README's line installs the file made here (its version is the product's; amd64 shown).
if [[ $deb == *_amd64.deb ]]; then
  grep -qF "scripts/package && sudo apt install ./${deb##*/}" "$source_dir/README.md" ||
    fail "README.md does not install ${deb##*/}: $(grep -F 'scripts/package' "$source_dir/README.md")"
fi

# ---- what can be read without installing ----
lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors or warnings"; }
echo "ok: lintian: $(grep -c '^[IP]:' "$work/lintian.log" || true) notes of info or pedantic level, no error or warning"

dpkg-deb -x "$deb" "$work/contents"
# Its hints too: a valid entry draws none.
said=$(desktop-file-validate "$work/contents/usr/share/applications/ostavel.desktop" 2>&1) && [[ -z $said ]] ||
  fail "desktop-file-validate says: $said"
echo "ok: the desktop entry validates"

fields=$(dpkg-deb -f "$deb" Depends Recommends)
for wanted in 'Depends: .*libqt6core6' 'Depends: .*libc6' 'Recommends: .*ieee-data'; do
  grep -qE "^$wanted" <<<"$fields" || fail "the package's fields lack $wanted: $fields"
done
echo "ok: the dependencies come from the program, ieee-data is recommended"

# ---- installed and removed in a throw-away root ----
[[ $(id -u) -eq 0 ]] || skip "installing into a throw-away root needs root (a mount namespace)"
for tool in unshare chroot mount getcap; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
command -v man >/dev/null || skip "man is not installed (Debian package man-db)"
unshare --mount --pid --fork true 2>/dev/null || skip "no mount and PID namespace may be made here"

# Runs inside the copy: install, check, purge, check nothing of the package is left; then the
# same without setcap on the machine.
cat >"$work/in-root.sh" <<'EOF'
set -eu
deb=$1
fail() { echo "FAILED: $*"; exit 1; }
installed_files() { dpkg-query -L ostavel | while read -r path; do [ -d "$path" ] || echo "$path"; done; }

install_and_check() {
  dpkg -i "$deb" >/tmp/dpkg-install.log 2>&1 || { cat /tmp/dpkg-install.log; fail "dpkg -i failed"; }
  [ "$(dpkg-query -W -f='${Status}' ostavel)" = "install ok installed" ] || fail "not installed after dpkg -i"
  installed_files >/tmp/files
  for path in /usr/bin/ostavel /usr/share/applications/ostavel.desktop \
              /usr/share/icons/hicolor/scalable/apps/ostavel.svg /usr/share/man/man1/ostavel.1.gz \
              /usr/lib/systemd/system/ostavel-headless.service /usr/share/doc/ostavel/copyright \
              /usr/share/doc/ostavel/changelog.gz /usr/share/doc/ostavel/examples/ostavel-rules.yml; do
    grep -qxF "$path" /tmp/files || fail "the package does not install $path"
  done
  while read -r path; do [ -e "$path" ] || fail "$path is listed but did not land"; done </tmp/files
  version=$(cd / && /usr/bin/ostavel --version) || fail "/usr/bin/ostavel --version failed"
  case $version in "Ostavel "[0-9]*) ;; *) fail "/usr/bin/ostavel --version said: $version" ;; esac
  [ "$(man -w ostavel)" = /usr/share/man/man1/ostavel.1.gz ] || fail "man ostavel finds: $(man -w ostavel 2>&1)"
  warnings=$(MANWIDTH=80 man --warnings -l /usr/share/man/man1/ostavel.1.gz 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about ostavel(1): $warnings"
  [ -z "$(find /etc/systemd -name 'ostavel*' 2>/dev/null)" ] || fail "the service was enabled: $(find /etc/systemd -name 'ostavel*')"
}

purge_and_check() {
  dpkg -r ostavel >/tmp/dpkg-remove.log 2>&1 || { cat /tmp/dpkg-remove.log; fail "dpkg -r failed"; }
  while read -r path; do [ ! -e "$path" ] || fail "$path is left after dpkg -r"; done </tmp/files
  dpkg --purge ostavel >/tmp/dpkg-purge.log 2>&1 || { cat /tmp/dpkg-purge.log; fail "dpkg --purge failed"; }
  status=$(dpkg-query -W -f='${Status}' ostavel 2>/dev/null || true)
  case $status in ""|*" not-installed") ;; *) fail "dpkg still holds ostavel after purging: $status" ;; esac
  ! grep -qx 'Package: ostavel' /var/lib/dpkg/status || fail "ostavel is still in dpkg's status file"
}

# The manual's index is not what is tested, and rebuilding it takes seconds per install.
rm -f /var/lib/man-db/auto-update
install_and_check
caps=$(getcap /usr/bin/ostavel)
case $caps in *cap_net_raw=ep*) ;; *) fail "postinst did not set cap_net_raw: '$caps'" ;; esac
echo "ok: installed, /usr/bin/ostavel --version says '$version', man ostavel renders, cap_net_raw set, the service not enabled"
purge_and_check
echo "ok: removed and purged"

# Without setcap the install still succeeds, and says how to give the capability.
rm -f /usr/sbin/setcap /sbin/setcap /usr/bin/setcap /bin/setcap
! command -v setcap >/dev/null || fail "setcap is still there"
install_and_check
grep -q 'libcap2-bin' /tmp/dpkg-install.log || { cat /tmp/dpkg-install.log; fail "postinst did not say how to get setcap"; }
[ -z "$(getcap /usr/bin/ostavel)" ] || fail "a capability was set without setcap"
echo "ok: without setcap the install says how to give the capability"
purge_and_check
EOF

# The copy: an overlay whose changes go to a tmpfs, both gone when the namespace ends. Its
# upper layer is exactly what the package's life changed on the root file system. In the
# background, so that a signal to the test ends it at once.
copy=$work/copy
mkdir -p "$copy"
unshare --mount --propagation private --pid --fork --kill-child bash -euc '
  copy=$1 deb=$2 script=$3
  mount -t tmpfs ostavel-package-test "$copy"
  mkdir "$copy/upper" "$copy/work" "$copy/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$copy/upper,workdir=$copy/work" "$copy/root" ||
    { echo "skipped: this kernel mounts no overlay over /"; exit 77; }
  mount --rbind /dev "$copy/root/dev"
  mount -t proc proc "$copy/root/proc"
  mount -t tmpfs tmpfs "$copy/root/tmp"
  cp "$deb" "$script" "$copy/root/tmp/"
  chroot "$copy/root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    sh /tmp/in-root.sh "/tmp/${deb##*/}"
  left=$(cd "$copy/upper" && find . -name "*ostavel*" ! -path "./tmp/*")
  [ -z "$left" ] || { echo "FAILED: the package left behind: $left"; exit 1; }
  echo "ok: nothing of the package is left on the root file system"
' _ "$copy" "$deb" "$work/in-root.sh" &
inside=$!
wait "$inside"
