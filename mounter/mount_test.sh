#!/usr/bin/env bash
# dskmount used with ordinary shell commands, checked against dskget, dskls -l, dskcheck and
# cpmtools: a table of operations on the mounted folder, dskput running beside writes through
# the mount, and the mount killed during writes, round after round, leaving a clean image.
# Needs root and /dev/fuse; skipped (status 77), saying why, elsewhere.
# Usage: mount_test.sh PROGRAMS_DIR DISKDEFS [KILL_ROUNDS]
set -uo pipefail
programs=$1
diskdefs=$2
kill_rounds=${3:-25}

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the mount test runs as root"
[ -c /dev/fuse ] || skip "there is no /dev/fuse"
command -v fusermount3 >/dev/null || skip "fusermount3 is not installed (Debian: fuse3)"
command -v cpmls >/dev/null || skip "cpmtools are not installed"

work=$(mktemp -d)
mnt=$work/mnt
mkdir "$mnt"
daemon=
# Never leave a mount or a mount's process behind, whatever ends the test.
cleanup() {
  if [ -n "$daemon" ]; then kill -9 "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; fi
  if mountpoint -q "$mnt" 2>/dev/null || grep -qs " $mnt " /proc/mounts; then
    fusermount3 -u -z "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

cd "$work" || exit 1
cp "$diskdefs" diskdefs
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
odi() {
  "$programs/$@"
}

printf '\303' >system.bin
head -c 20479 /dev/zero >>system.bin
fresh_image() {
  odi dsk_init "$1" system.bin >/dev/null || fail "dsk_init $1"
}

# dskmount in the foreground, in the background of this shell, so that its status is seen and
# $daemon is its own process (not a subshell's) for kill -9.
mount_image() {
  "$programs/dskmount" -f "$@" "$work/disk.odi" "$mnt" 2>"$work/mount.err" &
  daemon=$!
  for _ in $(seq 500); do
    grep -qs " $mnt fuse" /proc/mounts && return 0
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.02
  done
  if grep -qi "permitted\|permission denied" "$work/mount.err"; then
    skip "FUSE mounts are not permitted here: $(head -1 "$work/mount.err")"
  fi
  fail "dskmount did not mount: $(cat "$work/mount.err")"
  exit 1
}
unmount() {
  fusermount3 -u "$mnt" || fail "fusermount3 -u"
  wait "$daemon"
  local status=$?
  daemon=
  [ "$status" -eq 0 ] || fail "dskmount ended with status $status after fusermount3 -u"
}

# expect_error 'REASON' COMMAND...: the command fails, saying REASON.
expect_error() {
  local reason=$1
  shift
  local out
  if out=$("$@" 2>&1); then
    fail "$* succeeded; wanted: $reason"
  elif ! grep -q "$reason" <<<"$out"; then
    fail "$*: \"$out\"; wanted: $reason"
  fi
}
# same_bytes FILE IMAGE_NAME: the file holds what dskget gives for the name.
same_bytes() {
  odi dskget -c disk.odi "$2" >got.bin || fail "dskget $2"
  cmp -s "$1" got.bin || fail "$1 differs from dskget's $2"
}
# padded FILE: FILE as a put gives it back, filled with 0x1A to a whole 128-byte record.
padded() {
  local size
  size=$(stat -c %s "$1")
  cat "$1"
  head -c $(((128 - size % 128) % 128)) /dev/zero | tr '\0' '\032'
}
# holds MOUNTED_FILE SOURCE: what the mount gives is the source, padded as a put pads it.
holds() {
  cmp -s "$1" <(padded "$2") || fail "$1 does not hold $2"
}
# The directory and every file's bytes: what a failed put must leave as they were (blocks that
# were free may hold other bytes).
contents() {
  head -c 24576 disk.odi | od -An -tx1 | md5sum
  odi dskls -l disk.odi
  rm -rf contents && mkdir contents && odi dskget -C contents disk.odi && (cd contents && md5sum -- *)
}
clean() {
  local report
  report=$(odi dskcheck disk.odi 2>&1) || fail "dskcheck after $1: $report"
}

head -c 3000 /dev/urandom >random.bin
printf 'hello, world\r\n\032' >hello.txt
head -c 40000 /dev/urandom >large.dat
head -c 700000 /dev/urandom >huge.bin
head -c 200000 /dev/urandom >big.bin

# ---- The command line, and the mount in the background. ----
expect_error "usage: dskmount" odi dskmount disk.odi
expect_error "dskmount: missing.odi: No such file or directory" odi dskmount missing.odi "$mnt"
fresh_image disk.odi
expect_error "dskmount: nowhere: no such directory" odi dskmount disk.odi nowhere
head -c 1000 /dev/zero >short.odi
expect_error "dskmount: short.odi: not an image" odi dskmount short.odi "$mnt"
odi dskmount disk.odi "$mnt" || fail "dskmount in the background"
grep -qs " $mnt fuse.odi " /proc/mounts || fail "no mount after dskmount returned"
fusermount3 -u "$mnt" || fail "fusermount3 -u of the background mount"

# ---- Copies in are dskput's images, byte for byte; copies out are dskget's bytes. ----
fresh_image disk.odi
mount_image
cp hello.txt random.bin large.dat "$mnt"/ || fail "cp into the mount"
fresh_image expected.odi
for file in hello.txt random.bin large.dat; do
  odi dskput "$file" expected.odi >/dev/null
done
cmp -s disk.odi expected.odi || fail "cp in: the image differs from dskput's: $(cmp disk.odi expected.odi)"
mkdir out got
cp "$mnt"/* out/ || fail "cp out of the mount"
odi dskget -C got disk.odi
diff -r out got >/dev/null || fail "cp out: the files differ from dskget's"
cat "$mnt/RANDOM.BIN" | cmp -s - got/random.bin || fail "cat in upper case"
[ "$(ls "$mnt")" = "$(printf 'hello.txt\nlarge.dat\nrandom.bin')" ] || fail "ls: $(ls "$mnt" | tr '\n' ' ')"

# ls -l's sizes are dskls -l's; df's blocks and entries are its free space.
sizes=$(stat -c '%s %n' "$mnt"/* | sed "s|$mnt/||" | sort)
listed=$(odi dskls -l disk.odi | awk 'NF == 4 { print $1, tolower($4) }' | sort)
[ "$sizes" = "$listed" ] || fail "sizes \"$sizes\", dskls -l \"$listed\""
free_bytes=$(odi dskls -l disk.odi | awk '/bytes free/ { print $3 }')
free_entries=$(odi dskls -l disk.odi | awk '/bytes free/ { print $6 }')
read -r block_size blocks free files free_files < <(stat -f -c '%S %b %f %c %d' "$mnt")
[ "$block_size $blocks $files" = "2048 388 128" ] || fail "df: $block_size $blocks $files"
[ $((free * 2048)) = "$free_bytes" ] || fail "df: $free free blocks, dskls: $free_bytes bytes"
[ "$free_files" = "$free_entries" ] || fail "df: $free_files free entries, dskls: $free_entries"
df "$mnt" >/dev/null || fail "df"

# cpmtools read the image the mount wrote.
[ "$(cpmls -f orion disk.odi | tail -n +2 | sort)" = "$(printf 'hello.txt\nlarge.dat\nrandom.bin')" ] ||
  fail "cpmls: $(cpmls -f orion disk.odi | tr '\n' ' ')"
cpmcp -f orion disk.odi 0:large.dat cpm.bin && cmp -s cpm.bin got/large.dat || fail "cpmcp out"
# ... and the mount reads what cpmtools wrote, to the byte (cpmtools keep the last record's count).
cpmcp -f orion disk.odi hello.txt 0:cpm.txt || fail "cpmcp in"
cmp -s "$mnt/cpm.txt" hello.txt || fail "a cpmcp file through the mount"
clean "copies in"

# ---- Replacing, appending, truncating, renaming, removing. ----
cp random.bin "$mnt/HELLO.TXT" || fail "cp over a file in other letters"
[ "$(odi dskls disk.odi | grep -c HELLO.TXT)" = 1 ] || fail "HELLO.TXT twice after a replacing cp"
same_bytes "$mnt/hello.txt" HELLO.TXT
holds "$mnt/hello.txt" random.bin
echo more >>"$mnt/hello.txt" || fail "append"
[ "$(stat -c %s "$mnt/hello.txt")" = 3200 ] || fail "size after append: $(stat -c %s "$mnt/hello.txt")"
[ "$(tail -c +3073 "$mnt/hello.txt" | head -c 5)" = more ] || fail "appended bytes"
truncate -s 100 "$mnt/large.dat" || fail "truncate"
[ "$(stat -c %s "$mnt/large.dat")" = 128 ] || fail "truncated size: $(stat -c %s "$mnt/large.dat")"
{ head -c 100 large.dat; printf '\032%.0s' $(seq 28); } | cmp -s - "$mnt/large.dat" ||
  fail "truncated bytes"
truncate -s 5000 "$mnt/large.dat" && [ "$(stat -c %s "$mnt/large.dat")" = 5120 ] ||
  fail "truncate to a longer length"
: >"$mnt/large.dat" && [ "$(stat -c %s "$mnt/large.dat")" = 0 ] || fail "emptied with >"
mv "$mnt/large.dat" "$mnt/moved.dat" || fail "mv"
[ -e "$mnt/moved.dat" ] && [ ! -e "$mnt/large.dat" ] || fail "mv: names"
mv -n "$mnt/random.bin" "$mnt/moved.dat"
holds "$mnt/random.bin" random.bin
mv "$mnt/random.bin" "$mnt/moved.dat" || fail "mv over a file"
[ "$(odi dskls disk.odi | sort | tr '\n' ' ')" = "CPM.TXT HELLO.TXT MOVED.DAT " ] ||
  fail "after mv: $(odi dskls disk.odi | tr '\n' ' ')"
holds "$mnt/moved.dat" random.bin
same_bytes "$mnt/moved.dat" MOVED.DAT
rm "$mnt/cpm.txt" || fail "rm"
[ ! -e "$mnt/cpm.txt" ] && ! odi dskls disk.odi cpm.txt >/dev/null 2>&1 || fail "rm left the file"
expect_error "No such file" rm "$mnt/cpm.txt"
# A program of the family writing into the mount, on the mounted image itself.
timeout 20 "$programs/dskls" -l disk.odi >"$mnt/list.txt" || fail "dskls -l into the mount"
grep -q 'MOVED.DAT' "$mnt/list.txt" || fail "dskls's listing through the mount"
rm -f "$mnt/list.txt"
clean "replacing and renaming"

# ---- User areas: folders 1 to 15. ----
expect_error "No such file" ls "$mnt/5"
mkdir "$mnt/5" || fail "mkdir 5"
[ -d "$mnt/5" ] && [ "$(ls "$mnt/5")" = "" ] || fail "an empty user area"
cp hello.txt "$mnt/5/" || fail "cp into 5"
odi dskls disk.odi '5:*' | grep -qx '5:HELLO.TXT' || fail "5:HELLO.TXT not on the image"
mv "$mnt/moved.dat" "$mnt/12/" 2>/dev/null && fail "mv into a folder that is not there"
mkdir "$mnt/12" && mv "$mnt/moved.dat" "$mnt/12/" || fail "mv into 12"
odi dskls disk.odi '12:*' | grep -qx '12:MOVED.DAT' || fail "12:MOVED.DAT not on the image"
expect_error "Directory not empty" rmdir "$mnt/5"
rm "$mnt/5/hello.txt" && [ -d "$mnt/5" ] || fail "a folder made by mkdir lasts until the unmount"
rmdir "$mnt/5" && [ ! -e "$mnt/5" ] || fail "rmdir 5"
cpmcp -f orion disk.odi hello.txt 9:cpm.txt && [ -d "$mnt/9" ] || fail "an area that holds files"
rm "$mnt/9/cpm.txt" && [ ! -e "$mnt/9" ] || fail "an area without files is no folder"
mkdir "$mnt/7" && rmdir "$mnt/7" && [ ! -e "$mnt/7" ] || fail "rmdir of an empty area"
expect_error "Operation not permitted" mkdir "$mnt/16"
expect_error "Operation not permitted" mkdir "$mnt/work"
expect_error "Operation not permitted" mkdir "$mnt/12/3"
expect_error "File exists" mkdir "$mnt/12"
clean "user areas"

# ---- Names a directory entry cannot hold, and what the format does not keep. ----
expect_error "File name too long" touch "$mnt/config.status"
expect_error "File name too long" touch "$mnt/verylongname.c"
for name in 'a*b' 'a?b' 'a.b.c' 'a b' '.hidden' 'tab	x' 'x<y' 'x;y' 'name.' 'ü.txt'; do
  expect_error "Invalid argument" touch "$mnt/$name"
done
touch "$mnt/new.txt" && [ "$(stat -c %s "$mnt/new.txt")" = 0 ] || fail "touch of a new file"
odi dskls disk.odi new.txt >/dev/null || fail "touch made no entry"
expect_error "Operation not permitted" ln "$mnt/new.txt" "$mnt/link.txt"
expect_error "Operation not permitted" ln -s new.txt "$mnt/link.txt"
expect_error "Operation not permitted" mkfifo "$mnt/fifo"
expect_error "Operation not permitted" touch -d 2001-01-01 "$mnt/new.txt"
expect_error "Operation not permitted" chmod +x "$mnt/new.txt"
chmod a-w "$mnt/new.txt" || fail "chmod a-w"
odi dskls -l disk.odi new.txt | grep -q ' r-- NEW.TXT' || fail "chmod a-w set no read-only bit"
[ "$(stat -c %A "$mnt/new.txt")" = "-r--r--r--" ] || fail "mode $(stat -c %A "$mnt/new.txt")"
expect_error "Permission denied" sh -c "echo x >'$mnt/new.txt'"
expect_error "Permission denied" truncate -s 0 "$mnt/new.txt"
chmod u+w "$mnt/new.txt" && echo x >"$mnt/new.txt" || fail "chmod u+w"
odi dskls -l disk.odi new.txt | grep -q ' --- NEW.TXT' || fail "chmod u+w left the bit"
chmod 444 hello.txt && cp hello.txt "$mnt/locked.txt" && chmod 644 hello.txt || fail "cp of a read-only file"
odi dskls -l disk.odi locked.txt | grep -q ' r-- LOCKED.TXT' || fail "a read-only file copied in is not read-only"
rm "$mnt/locked.txt" || fail "rm of a read-only file"
clean "names and attributes"

# ---- A full disk: the copy fails with ENOSPC, the image as it was. ----
cp huge.bin "$mnt/" || fail "cp of 700,000 bytes"
before=$(contents)
expect_error "No space left on device" cp big.bin "$mnt/"
[ "$(contents)" = "$before" ] || fail "a failed put changed the image"
[ ! -e "$mnt/big.bin" ] || fail "the file that did not fit is shown"
expect_error "File too large" sh -c "head -c 800000 /dev/zero >'$mnt/9.bin'"
for n in $(seq 1 200); do : >"$mnt/e$n" 2>/dev/null || break; done
expect_error "No space left on device" touch "$mnt/last"
odi dskls -l disk.odi | grep -q ' 0 of 128 directory entries free' || fail "entries not used up"
clean "a full disk"
rm -f "$mnt"/e*
clean "removing many"

# ---- The image going bad under the mount: EIO for that call, and the mount goes on. ----
cp disk.odi whole.odi
truncate -s 1000 disk.odi
expect_error "Input/output error" ls "$mnt"
cp whole.odi disk.odi
ls "$mnt" >/dev/null || fail "the mount did not go on after an I/O error"
unmount

# ---- -r: read, never written. ----
mount_image -r
holds "$mnt/huge.bin" huge.bin
expect_error "Read-only file system" cp hello.txt "$mnt/"
expect_error "Read-only file system" rm "$mnt/huge.bin"
unmount
cmp -s disk.odi whole.odi || fail "-r changed the image"

# ---- dskput beside writes through the mount: nothing lost on either side. ----
fresh_image disk.odi
mount_image
for n in $(seq 1 8); do
  head -c $((n * 3000)) /dev/urandom >"m$n.bin"
  head -c $((n * 2000 + 7)) /dev/urandom >"p$n.bin"
done
pids=()
for n in $(seq 1 8); do
  cp "m$n.bin" "$mnt/" &
  pids+=($!)
  odi dskput "p$n.bin" disk.odi >/dev/null &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a writer beside the mount failed"; done
for n in $(seq 1 8); do
  cmp -s <(head -c $((n * 3000)) "$mnt/m$n.bin") "m$n.bin" || fail "m$n.bin through the mount"
  same_bytes "$mnt/p$n.bin" "p$n.bin"
done
[ "$(ls "$mnt" | wc -l)" = 16 ] || fail "$(ls "$mnt" | wc -l) files, wanted 16"
clean "dskput beside the mount"
unmount

# ---- kill -9 during writes, round after round: the image stays whole. ----
sources=(m1.bin m2.bin m3.bin m4.bin m5.bin m6.bin m7.bin m8.bin big.bin)
for source in "${sources[@]}"; do padded "$source" >"$source.padded"; done
# The files the rounds do not touch, as they must stay.
others() {
  rm -rf others && mkdir others && odi dskget -C others disk.odi 'm*' 'p*' &&
    (cd others && md5sum -- *)
}
others_before=$(others)
for round in $(seq 1 "$kill_rounds"); do
  mount_image
  # Writes until the mount is gone: the kill always falls among them.
  (
    n=0
    while :; do
      cp "${sources[$((n % 9))]}" "$mnt/k$((n % 5)).bin" 2>/dev/null || exit 0
      rm -f "$mnt/k$(((n + 2) % 5)).bin" 2>/dev/null || exit 0
      n=$((n + 1))
    done
  ) &
  writer=$!
  sleep "0.$((RANDOM % 3))$((RANDOM % 10))"
  kill -9 "$daemon"
  wait "$daemon" 2>/dev/null
  daemon=
  wait "$writer" 2>/dev/null
  fusermount3 -u -z "$mnt" 2>/dev/null || umount -l "$mnt"
  report=$(odi dskcheck disk.odi 2>&1) || { fail "round $round: $report"; break; }
  [ "$(others)" = "$others_before" ] || fail "round $round: a file no one wrote changed"
  # Every file a put left is whole: one of the sources, as a put pads it.
  for name in $(odi dskls disk.odi 'k*' 2>/dev/null); do
    odi dskget -c disk.odi "$name" >got.bin
    whole=no
    for source in "${sources[@]}"; do
      cmp -s got.bin "$source.padded" && whole=yes
    done
    [ "$whole" = yes ] || fail "round $round: $name is torn"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "mount: every case held ($kill_rounds kill rounds)"
