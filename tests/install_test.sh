#!/usr/bin/env bash
# cmake --install and the Debian package deliver every program of the build, a manual page for
# each and for nothing else, the cpmtools disk definition and the documents; lintian, where it is
# installed, finds no error and no warning in the package. The web page is installed exactly when
# the build makes it (ODI_WEB_PAGE_FILE names it then). A check that cannot run here (groff,
# dpkg-deb or lintian missing) is named on a "skipped:" line, and the status is then 77, which
# ctest shows as a skipped test once every other check has passed.
# Usage: [ODI_WEB_PAGE_FILE=PAGE] install_test.sh BUILD_DIR PROGRAM...
set -euo pipefail
build=$1
shift
programs=("$@")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}
skipped=0
skip() {
  echo "skipped: $*"
  skipped=1
}
[ ${#programs[@]} -gt 0 ] || fail "no programs named"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix

# bin/ holds exactly the build's programs.
installed=$(cd "$prefix/bin" && ls)
wanted=$(printf '%s\n' "${programs[@]}" | sort)
[ "$installed" = "$wanted" ] || fail "bin/ holds \"$(echo $installed)\", the build makes \"$(echo $wanted)\""

# One page a program, and every page of man/ installed.
pages=$(cd "$prefix/share/man/man1" && ls | sed 's/\.1\.gz$//')
sources=$(cd "$source_dir/man" && ls -- *.1 | sed 's/\.1$//')
[ "$pages" = "$sources" ] || fail "installed pages \"$(echo $pages)\", man/ holds \"$(echo $sources)\""
[ "$pages" = "$wanted" ] || fail "pages \"$(echo $pages)\" for the programs \"$(echo $wanted)\""

for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "not executable: bin/$program"
  page=$prefix/share/man/man1/$program.1.gz
  zcat "$page" | grep -q "^\.TH ${program^^} 1" || fail "$program.1 has no .TH ${program^^} 1 line"
  if command -v groff >/dev/null; then
    # Any complaint of groff about the page fails the test.
    complaints=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$complaints" ] || fail "groff on $program.1: $complaints"
  fi
done
command -v groff >/dev/null || skip "groff not found: the manual pages are not checked by it"

for file in share/odi-tools/diskdefs share/doc/odi-tools/README.md share/doc/odi-tools/copyright \
    share/doc/odi-tools/changelog.gz share/lintian/overrides/odi-tools; do
  [ -s "$prefix/$file" ] || fail "not installed: $file"
done
page=$prefix/share/odi-tools/odi-tools.html
if [ -n "${ODI_WEB_PAGE_FILE:-}" ]; then
  cmp -s "$page" "$ODI_WEB_PAGE_FILE" || fail "share/odi-tools/odi-tools.html is not the page the build made"
  head -c 15 "$page" | grep -q '^<!DOCTYPE html>' || fail "share/odi-tools/odi-tools.html is no HTML page"
  [ "$(wc -c <"$page")" -le 204800 ] || fail "share/odi-tools/odi-tools.html is larger than 200 KB"
else
  [ ! -e "$page" ] || fail "share/odi-tools/odi-tools.html is installed, but the build makes no page"
fi

if ! command -v dpkg-deb >/dev/null; then
  skip "dpkg-deb not found: the Debian package is not checked"
  exit 77
fi
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/odi-tools_*.deb)

# The package holds what cmake --install installs, no more and no less.
in_package=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort)
in_install=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$in_package" = "$in_install" ] ||
  fail "the package and the install differ: $(diff <(echo "$in_package") <(echo "$in_install") | grep '^[<>]' | tr '\n' ' ')"
dpkg-deb -f "$deb" Package Version Depends

if command -v lintian >/dev/null; then
  report=$(lintian --pedantic --info "$deb" 2>&1 | grep -v '^running with root privileges' || true)
  [ -z "$report" ] || echo "$report"
  ! grep -q '^[EW]:' <<<"$report" || fail "lintian finds errors or warnings in the package"
  echo "lintian: no error and no warning"
else
  skip "lintian not found: the package is not checked by it"
fi
[ $skipped -eq 0 ] || exit 77
