#!/usr/bin/env bash
# The Windows zip holds every program of the build, the README and an HTML page for each manual
# page, at the top of odi-tools-VERSION-win64/; each program is stripped and imports no DLL but
# Windows' own; the web page is at the top too when the build makes it (ODI_WEB_PAGE_FILE).
# Usage: [ODI_WEB_PAGE_FILE=PAGE] windows_package_test.sh BUILD_DIR OBJDUMP VERSION PROGRAM...
set -euo pipefail
build=$1
objdump=$2
version=$3
shift 3
programs=("$@")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}
[ ${#programs[@]} -gt 0 ] || fail "no programs named"

(cd "$build" && cpack -G ZIP -B "$work/package" >/dev/null)
zip=$work/package/odi-tools-$version-win64.zip
[ -f "$zip" ] || fail "no $(basename "$zip") made: $(ls "$work/package")"
(cd "$work" && unzip -q "$zip")
top=$work/odi-tools-$version-win64

wanted=$( (printf '%s.exe\n' "${programs[@]}"; echo README.md; echo man
  [ -z "${ODI_WEB_PAGE_FILE:-}" ] || echo odi-tools.html) | sort)
found=$(cd "$top" && ls | sort)
[ "$found" = "$wanted" ] || fail "the zip holds \"$(echo $found)\", not \"$(echo $wanted)\""
pages=$(cd "$top/man" && ls | sed 's/\.html$//')
sources=$(cd "$source_dir/man" && ls -- *.1 | sed 's/\.1$//')
[ "$pages" = "$sources" ] || fail "HTML pages \"$(echo $pages)\", man/ holds \"$(echo $sources)\""
if [ -n "${ODI_WEB_PAGE_FILE:-}" ]; then
  cmp -s "$top/odi-tools.html" "$ODI_WEB_PAGE_FILE" || fail "odi-tools.html in the zip is not the page the build made"
fi
for page in $pages; do
  grep -qi "<html" "$top/man/$page.html" || fail "man/$page.html is no HTML page"
done

# The DLLs every Windows has; the C runtime msvcrt.dll among them.
windows_dlls=" kernel32.dll msvcrt.dll advapi32.dll user32.dll shell32.dll ntdll.dll "
for program in "${programs[@]}"; do
  exe=$top/$program.exe
  for dll in $("$objdump" -p "$exe" | awk '/DLL Name:/ { print tolower($3) }'); do
    [[ $windows_dlls == *" $dll "* ]] || fail "$program.exe needs $dll, which Windows does not ship"
  done
  ! "$objdump" -h "$exe" | grep -q '\.debug' || fail "$program.exe is not stripped"
done
