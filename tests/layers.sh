#!/usr/bin/env bash
# Fails on an #include that runs against the layer order of src/: a file may include its own
# folder and the folders before it. Usage: tests/layers.sh SRC_DIR
set -euo pipefail
order=(host codec comm device master detect window host/qt ui)
rank() { local i; for i in "${!order[@]}"; do if [[ $1 == "${order[$i]}" ]]; then r=$i; fi; done; }
bad=0
cd "${1:?usage: layers.sh SRC_DIR}"
while IFS=: read -r file line text; do
  r=-1; rank "$(dirname "$file")"; own=$r
  inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$text")
  r=-1; rank "$(dirname "$inc")"
  # A folder outside the order (or a bare name) has no place in it either.
  if ((own < 0 || r < 0 || r > own)); then echo "$file:$line: $inc runs against the layer order: ${order[*]}"; bad=1; fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "' .  | sed 's#^\./##')
exit $bad
