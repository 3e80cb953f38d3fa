#!/usr/bin/env bash
# Fails on an #include that runs against the layer order of src/: a file may include its own
# folder and the folders before it. With TOOLS_DIR, the programs there are checked too: each
# includes its own folder (bare names), the option machinery cli/ and any layer but ui/, and
# never another program. The build enforces the same through each library's include root.
# Usage: tests/layers.sh SRC_DIR [TOOLS_DIR]
set -euo pipefail
order=(host codec comm device diag record master detect window host/qt ui)
rank() { local i; for i in "${!order[@]}"; do if [[ $1 == "${order[$i]}" ]]; then r=$i; fi; done; }
includes() { grep -rn --include='*.h' --include='*.cpp' '^#include "' . | sed 's#^\./##'; }
target() { sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$1"; }
bad=0
src=$(cd "${1:?usage: layers.sh SRC_DIR [TOOLS_DIR]}" && pwd)
tools=${2:+$(cd "$2" && pwd)}
cd "$src"
while IFS=: read -r file line text; do
  r=-1; rank "$(dirname "$file")"; own=$r
  inc=$(target "$text")
  r=-1; rank "$(dirname "$inc")"
  # A folder outside the order (or a bare name) has no place in it either.
  if ((own < 0 || r < 0 || r > own)); then echo "$file:$line: $inc runs against the layer order: ${order[*]}"; bad=1; fi
done < <(includes)
if [[ -n $tools ]]; then
  cd "$tools"
  while IFS=: read -r file line text; do
    inc=$(target "$text")
    [[ $inc == */* ]] || continue
    r=-1; rank "$(dirname "$inc")"
    if [[ $inc != cli/* ]] && ((r < 0)) || [[ $inc == ui/* ]]; then
      echo "tools/$file:$line: $inc: a program uses cli/ and the layers of src/ but ui/"; bad=1
    fi
  done < <(includes)
fi
exit $bad
