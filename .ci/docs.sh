#!/usr/bin/env bash
# The documents: every drawing under docs/ is what its graphviz source gives
# (docs/render.sh --check), and every relative link of the README and of the
# pages under docs/, bench/, examples/ and model/ names a file of the tree.
#
# Needs the Debian package graphviz.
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
