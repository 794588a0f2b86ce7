#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The documents: every drawing under docs/ is what its graphviz source gives
# (docs/render.sh --check), every relative link of the README and of the
# pages under docs/, bench/, examples/ and model/ names a file of the tree,
# and the API reference builds from the public headers with no Doxygen
# warning (the docs target, in build/docs: every public name documented,
# every reference resolved).
#
# Needs the Debian packages graphviz and doxygen, and cmake, ninja-build, g++.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."

docs/render.sh --check || fail "a drawing is stale (above): run docs/render.sh"

broken=0
while IFS= read -r page; do
  dir=$(dirname "$page")
  # Markdown links and images outside code: ](target) with no scheme; the
  # #anchor is cut.
  while IFS= read -r target; do
    path=${target%%#*}
    [[ -z $path ]] && continue
    if [[ ! -e $dir/$path ]]; then
      echo "$page: no such file: $target" >&2
      broken=1
    fi
  done < <(awk '/^ *```/ { code = !code; next } !code' "$page" | sed 's/`[^`]*`//g' |
    grep -o '](\([^)]*\))' | sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z]*:' || true)
done < <(git ls-files 'README.md' 'docs/*.md' 'bench/*.md' 'examples/*.md' 'model/*.md')
((broken == 0)) || fail "broken links (above)"
log "drawings and links are current"

# The libraries alone: the reference needs no test, program or Qt.
cmake -S . -B build/docs -G Ninja -DSIMPLE_BUILD_TESTS=OFF -DSIMPLE_BUILD_APP=OFF \
  -DSIMPLE_BUILD_DOCS=ON >/dev/null || fail "configuring build/docs failed"
cmake --build build/docs --target docs || fail "the API reference has Doxygen warnings (above)"
[[ -f build/docs/docs/api/html/index.html ]] || fail "the docs target wrote no build/docs/docs/api/html/index.html"
log "API reference built with no warning: build/docs/docs/api/html/index.html"
