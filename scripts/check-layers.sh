#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own. The layers, lowest
# first (docs/architecture.md explains each); a folder may include its own headers and those of
# any layer below it. Known exceptions that are still to be removed are listed in DEBTS: each is
# "including-folder/file -> included-header"; a debt that no longer exists must be taken out.
set -euo pipefail
cd "$(dirname "$0")/.."

LAYERS=(base storage platform fs drives scan save scanlog cli:ui)

DEBTS=()

grep -rn --include='*.cpp' --include='*.h' '^#include "[a-z]*/' src |
  awk -v layers="${LAYERS[*]}" -v debts="$(printf '%s\n' "${DEBTS[@]}")" '
    BEGIN {
      n = split(layers, list, " ")
      for (i = 1; i <= n; i++) { m = split(list[i], names, ":"); for (j = 1; j <= m; j++) rank[names[j]] = i }
      d = split(debts, debtList, "\n")
      for (i = 1; i <= d; i++) if (debtList[i] != "") known[debtList[i]] = 1
    }
    {
      file = $0; sub(/:.*/, "", file); from = substr(file, 5)
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
      fromLayer = from; sub(/\/.*/, "", fromLayer)
      toLayer = header; sub(/\/.*/, "", toLayer)
      if (!(fromLayer in rank) || !(toLayer in rank)) { print "unknown layer: " file " includes " header > "/dev/stderr"; bad = 1; next }
      if (rank[toLayer] > rank[fromLayer] || (rank[toLayer] == rank[fromLayer] && fromLayer != toLayer)) {
        entry = from " -> " header
        if (entry in known) { seen[entry] = 1; next }
        print "layer violation: " file " includes " header " (" fromLayer " may not include " toLayer ")" > "/dev/stderr"
        bad = 1
      }
    }
    END {
      for (e in known) if (!(e in seen)) { print "debt no longer present, remove it from DEBTS: " e > "/dev/stderr"; bad = 1 }
      if (!bad) printf "Layers: every include runs downward (%d known exceptions)\n", length(known)
      exit bad
    }'
