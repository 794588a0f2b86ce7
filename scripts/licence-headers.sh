#!/usr/bin/env bash
# Every source, header, script and build file of the project says its licence
# on its first line (after a script's #! line): `SPDX-License-Identifier: MIT`
# in the file's own comment syntax.
#
#   scripts/licence-headers.sh          checks, lists the files without it, fails if any
#   scripts/licence-headers.sh --add    adds the line where it is missing
set -euo pipefail
cd "$(dirname "$0")/.."
tag='SPDX-License-Identifier: MIT'
add=false
[[ ${1:-} == --add ]] && add=true

# comment_for FILE: the line that carries the tag in FILE's syntax.
comment_for() {
  case $1 in
    *.h | *.cpp | *.h.in | *.cpp.in | *.rc) echo "// $tag" ;;
    *.pml) echo "/* $tag */" ;;
    *.sh | *.py | *.cmake | *.cmake.in | */CMakeLists.txt | CMakeLists.txt | .ci/run | *.pc.in) echo "# $tag" ;;
    *) return 1 ;;
  esac
}

missing=0
while IFS= read -r file; do
  line=$(comment_for "$file") || continue
  if head -n 3 "$file" | grep -qF "$tag"; then continue; fi
  if ! $add; then
    echo "no licence line: $file"
    missing=$((missing + 1))
    continue
  fi
  if head -n 1 "$file" | grep -q '^#!'; then
    { head -n 1 "$file"; echo "$line"; tail -n +2 "$file"; } >"$file.licence"
  else
    { echo "$line"; cat "$file"; } >"$file.licence"
  fi
  chmod --reference="$file" "$file.licence"
  mv "$file.licence" "$file"
done < <(git ls-files)
if [[ $missing -gt 0 ]]; then
  echo "licence-headers: $missing file(s) without \"$tag\" (scripts/licence-headers.sh --add adds it)" >&2
  exit 1
fi
