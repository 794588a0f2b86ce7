#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package, round trip: builds simplethreads_<version>_amd64.deb
# from the optimised build of the program (the run preset, build/run), checks
# it with lintian (errors fail), installs it on this machine with apt-get,
# runs the end-to-end tests against the installed /usr/bin/simplethreads
# under Xvfb, then purges it and checks that none of its files is left.
#
# Needs root (or sudo) for apt-get, and the Debian packages of the package
# leg (scripts/deps.sh package). Refuses to run if simplethreads is already
# installed from elsewhere, so as not to remove a user's copy.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
if dpkg-query -W -f='${Status}' simplethreads 2>/dev/null | grep -q "install ok installed"; then
  fail "simplethreads is installed already; remove it first"
fi

cmake --preset run
cmake --build --preset run
rm -f build/run/simplethreads_*.deb
(cd build/run && cpack -G DEB)
deb=$(ls build/run/simplethreads_*_amd64.deb)
[[ $(wc -l <<<"$deb") -eq 1 ]] || fail "expected one .deb, got: $deb"
log "built $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# The icon in every size desktops ask for, each file an image of its folder's
# size, and no other size; the desktop entry names it.
extracted=$(mktemp -d)
on_exit rm -rf "$extracted"
dpkg-deb -x "$deb" "$extracted"
hicolor=$extracted/usr/share/icons/hicolor
shipped=$(cd "$hicolor" && find . -name '*.png' | sort -V | paste -sd ' ')
expected=""
for n in 16 22 24 32 48 64 128 256; do
  expected+="${expected:+ }./${n}x${n}/apps/simplethreads.png"
  file "$hicolor/${n}x${n}/apps/simplethreads.png" | grep -q ": PNG image data, $n x $n," ||
    fail "the ${n}x${n} icon is not a $n-pixel PNG: $(file "$hicolor/${n}x${n}/apps/simplethreads.png")"
done
[[ $shipped == "$expected" ]] || fail "hicolor icons shipped: '$shipped', expected '$expected'"
grep -qx 'Icon=simplethreads' "$extracted/usr/share/applications/simplethreads.desktop" ||
  fail "the desktop entry does not name the icon simplethreads"
log "icon in every hicolor size: 16 22 24 32 48 64 128 256"

log "lintian"
lintian --fail-on error --display-info "$deb"

files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
purge() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y simplethreads; }
# Until the purge below has run, the way out purges.
purged=""
purge_on_exit() { [[ -n $purged ]] || purge >/dev/null 2>&1; }
on_exit purge_on_exit
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb"
[[ -x /usr/bin/simplethreads ]] || fail "/usr/bin/simplethreads not installed"
[[ $(command -v simplethreads) == /usr/bin/simplethreads ]] ||
  fail "simplethreads on PATH is $(command -v simplethreads)"

.ci/e2e.sh /usr/bin/simplethreads
.ci/e2e-signals.sh /usr/bin/simplethreads

purge
purged=1
if dpkg-query -W -f='${Status}' simplethreads 2>/dev/null | grep -q "installed"; then
  fail "simplethreads still known to dpkg after the purge"
fi
left=""
while read -r f; do
  [[ -e $f ]] && left+=" $f"
done <<<"$files"
[[ -z $left ]] || fail "files left after the purge:$left"
log "PASS (built, lintian clean of errors, installed, tested, purged without leftovers)"
