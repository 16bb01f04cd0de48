#!/usr/bin/env bash
# No module outside the platform layer keeps writable data of its own (file-scope or static
# variables): a run's state lives in the run's objects, so a job can run twice in one process.
# Usage: no_writable_state.sh ARCHIVE...   (the modules' static libraries)
set -euo pipefail
found=0
for archive in "$@"; do
  # Symbols in .data or .bss (and their per-symbol sections); .data.rel.ro is read-only once
  # relocated, .rodata never written.
  hits=$(objdump -t "$archive" |
    awk '/ O / && $0 ~ /[ \t]\.(data|bss)([ \t]|\.)/ && $0 !~ /\.data\.rel\.ro/' || true)
  if [ -n "$hits" ]; then
    echo "$archive holds writable data:"
    echo "$hits"
    found=1
  fi
done
[ $found -eq 0 ] && echo "no writable data in $# modules"
exit $found
