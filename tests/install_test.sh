#!/usr/bin/env bash
# cmake --install and the Debian package deliver the programs, their manual pages and the cpmtools
# disk definition. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected=(bin/dsk_init bin/dskput share/man/man1/dsk_init.1.gz share/man/man1/dskput.1.gz
          share/odi-tools/diskdefs share/doc/odi-tools/README.md)
expected+=(bin/dskls bin/dskrm share/man/man1/dskls.1.gz share/man/man1/dskrm.1.gz)

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in "${expected[@]}"; do
  [ -s "$work/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
[ -x "$work/prefix/bin/dsk_init" ] && [ -x "$work/prefix/bin/dskput" ]
[ -x "$work/prefix/bin/dskls" ] && [ -x "$work/prefix/bin/dskrm" ]
for page in dsk_init dskput dskls dskrm; do
  zcat "$work/prefix/share/man/man1/$page.1.gz" | grep -q "^\.TH ${page^^} 1"
  if command -v groff >/dev/null; then
    # Any complaint of groff about the page fails the test.
    [ -z "$(zcat "$work/prefix/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)" ]
  fi
done

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/odi-tools_*.deb)
listing=$(dpkg-deb -c "$deb")
for file in "${expected[@]}"; do
  grep -q "\./usr/$file\$" <<<"$listing" || { echo "not in the package: $file"; exit 1; }
done
dpkg-deb -f "$deb" Package Depends
