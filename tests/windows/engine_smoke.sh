#!/usr/bin/env bash
# The Windows build of the zip engine under Wine: zipadd.exe and
# DelZip179.dll add files to packages that Info-ZIP made, and unzip, 7-Zip,
# Python's zipfile and bsdtar (as a stream) list exactly the entries each
# result should hold, with their bytes; an add killed halfway is undone by the
# next one; a package another program holds open
# for writing, and one with the read-only attribute, are refused with the
# component's message and left as they were; without the library beside the
# program, the add says so; zip64 packages are updated and stay zip64.
#
#   tests/windows/engine_smoke.sh [BUILD]     (BUILD: the cross build, build-windows)
#
# Runs in a Wine prefix of its own in a temporary folder, which it removes,
# and stops that prefix's wineserver at the end.
set -uo pipefail

build=$(cd "${1:-build-windows}" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)
for f in zipadd.exe DelZip179.dll file_holder.exe; do
  [ -f "$build/$f" ] || { echo "missing $build/$f (build the Windows target first)" >&2; exit 1; }
done
for tool in wine wineserver zip unzip 7zz bsdtar python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/engine-smoke.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

# Wine sees the root of this system as drive Z:.
win() { printf 'Z:%s' "${1//\//\\}"; }

mkdir -p "$work/bin" "$work/nolib" "$work/src/pics" "$work/src/text" "$work/game"
cp "$build/zipadd.exe" "$build/DelZip179.dll" "$build/file_holder.exe" "$work/bin/"
cp "$build/zipadd.exe" "$work/nolib/"

# The translation: a picture (stored), texts (deflated).
head -c 40000 /dev/urandom >"$work/src/pics/title.jpg"
for i in $(seq 1 400); do echo "menu line $i: Új játék, Beállítások, Kilépés"; done >"$work/src/text/menu.txt"
for i in $(seq 1 200); do echo "credits $i"; done >"$work/src/text/credits.txt"
echo "notes" >"$work/src/text/notes.txt"
for i in $(seq 1 300); do echo "readme $i"; done >"$work/src/readme.txt"

# The game's package as Info-ZIP makes it, with an old text/menu.txt.
mkdir -p "$work/old/text"
echo "old menu" >"$work/old/text/menu.txt"
head -c 5000 /dev/urandom >"$work/old/other.bin"
(cd "$work/old" && zip -q -9 -X "$work/game/data.pak" text/menu.txt other.bin)

echo "starting Wine in $WINEPREFIX"
# One server for the whole run: one that stops between two programs can
# drop the next one's connection.
wineserver -p
wineboot -i >/dev/null 2>&1

zipadd() {  # zipadd DIR ARCHIVE SPEC... (stderr to $work/err)
  local dir=$1 archive=$2
  shift 2
  local specs=()
  for s in "$@"; do specs+=("$s"); done
  wine "$dir/zipadd.exe" "$(win "$archive")" "$(win "$work/src")" "${specs[@]}" 2>"$work/err" >/dev/null
}

# Every reader lists exactly the entries NAME=FILE and extracts FILE's bytes
# for each, without a warning.
readers_show() {  # readers_show ARCHIVE [--password P] NAME=FILE...
  python3 "$here/../packages/check_readers.py" "$@" 2>"$work/readers.err" || { cat "$work/readers.err" >&2; false; }
}

# Each entry NAME=METHOD(0 stored, 8 deflated) is there with the source's bytes.
holds() {  # holds ARCHIVE NAME=METHOD...
  python3 - "$work/src" "$@" <<'EOF'
import sys, zipfile
src, archive, *want = sys.argv[1:]
z = zipfile.ZipFile(archive)
for item in want:
    name, method = item.split("=")
    info = z.getinfo(name)
    if info.compress_type != int(method) or z.read(name) != open(f"{src}/{name}", "rb").read():
        sys.exit(f"{name}: method {info.compress_type}, or other bytes")
EOF
}

pkg=$work/game/data.pak
zipadd "$work/bin" "$pkg" 'pics\title.jpg' 'readme.txt' 'text\*.txt'
rc=$?
check "adds a stored picture, a deflated text and a wildcard (exit $rc)" test "$rc" -eq 0
# What data.pak holds after the add: its untouched entry and the translation's files.
data_pak=(other.bin="$work/old/other.bin" pics/title.jpg="$work/src/pics/title.jpg"
  readme.txt="$work/src/readme.txt" text/menu.txt="$work/src/text/menu.txt"
  text/credits.txt="$work/src/text/credits.txt" text/notes.txt="$work/src/text/notes.txt")
check "readers show the updated package" readers_show "$pkg" "${data_pak[@]}"
# notes.txt is too short for deflate to make it smaller: it is stored.
check "entries stored and deflated, the old text/menu.txt replaced" \
  holds "$pkg" pics/title.jpg=0 readme.txt=8 text/menu.txt=8 text/credits.txt=8 text/notes.txt=0
check "the untouched entry stays, once per name" python3 -c '
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
sys.exit(names.count("other.bin") != 1 or names.count("text/menu.txt") != 1 or len(names) != 6)' "$pkg"

newpkg=$work/game/fresh.pak
zipadd "$work/bin" "$newpkg" 'text\MENU.TXT'
rc=$?
check "creates a new package, the name found without regard to case (exit $rc)" holds "$newpkg" text/menu.txt=8
check "readers show the new package" readers_show "$newpkg" text/menu.txt="$work/src/text/menu.txt"
check "no journal or temporary file is left" test -z "$(ls "$work/game" | grep -E 'dzundo|dztmp')"

# Replacing the one large entry leaves most of the package unused: the add
# writes it anew and renames it over the old one. (The package keeps the
# original whole, for an uninstall, after the new entry: so not its size but
# its first record tells it was written anew.)
head -c 300000 /dev/urandom | base64 >"$work/old/big.txt"
(cd "$work/old" && zip -q -9 -X "$work/game/big.pak" big.txt)
echo "small now" >"$work/src/big.txt"
zipadd "$work/bin" "$work/game/big.pak" 'big.txt'
rc=$?
check "a package rewritten whole (exit $rc)" holds "$work/game/big.pak" big.txt=0
check "readers show the rewritten package" readers_show "$work/game/big.pak" big.txt="$work/src/big.txt"
check "the new entry comes first" test "$(od -An -tu4 -j18 -N4 "$work/game/big.pak")" -lt 1000

# Zip64 packages: one of Info-ZIP's -fz, and one of Python's with more than
# 65,535 entries. Each is updated and keeps its zip64 end records.
(cd "$work/old" && zip -q -fz -X "$work/game/z64.pak" text/menu.txt other.bin)
zipadd "$work/bin" "$work/game/z64.pak" 'readme.txt' 'text\menu.txt'
rc=$?
check "a zip64 package updated, an entry replaced (exit $rc)" holds "$work/game/z64.pak" readme.txt=8 text/menu.txt=8
check "readers show the zip64 package" readers_show "$work/game/z64.pak" other.bin="$work/old/other.bin" \
  readme.txt="$work/src/readme.txt" text/menu.txt="$work/src/text/menu.txt"
python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(70000):
        z.writestr(f"e/{i:05d}", b"")' "$work/game/many.pak"
zipadd "$work/bin" "$work/game/many.pak" 'readme.txt'
rc=$?
check "a package of 70,000 entries gets one more (exit $rc)" python3 -c '
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
sys.exit(len(z.namelist()) != 70001 or z.read("readme.txt") != open(sys.argv[2], "rb").read())' \
  "$work/game/many.pak" "$work/src/readme.txt"
for p in z64 many; do
  check "$p.pak keeps its zip64 end records" python3 -c '
import sys
b = open(sys.argv[1], "rb").read()
end = b.rfind(b"PK\5\6")
sys.exit(b[end - 20:end - 16] != b"PK\6\7" or b.rfind(b"PK\6\6", 0, end - 20) < 0)' "$work/game/$p.pak"
done

# Encrypted with the password after "<", with a random header.
zipadd "$work/bin" "$work/game/secret.pak" 'text\credits.txt<Titok'
rc=$?
check "an encrypted add (exit $rc)" test "$rc" -eq 0
check "readers show it with the password" \
  readers_show "$work/game/secret.pak" --password Titok text/credits.txt="$work/src/text/credits.txt"

# An add killed while it appends (once its journal is on disk): the next
# add first cuts the package back, then adds.
cp "$pkg" "$work/game/killed.pak"
before_kill=$(sha256sum <"$work/game/killed.pak")
head -c $((64 << 20)) /dev/urandom >"$work/src/huge.bin"
wine "$work/bin/zipadd.exe" "$(win "$work/game/killed.pak")" "$(win "$work/src")" huge.bin >/dev/null 2>&1 &
adder=$!
size_before=$(stat -c %s "$work/game/killed.pak")
# Until the appended data shows, or the add ends (a ceiling only a hang reaches).
while kill -0 "$adder" 2>/dev/null; do
  [ -e "$work/game/killed.pak.dzundo" ] && [ "$(stat -c %s "$work/game/killed.pak")" -gt "$size_before" ] && break
  sleep 0.01
done
check "the add was under way when killed" test -e "$work/game/killed.pak.dzundo"
pkill -9 -f 'zipadd.exe.*killed.pak'
wait "$adder" 2>/dev/null
rm -f "$work/src/huge.bin"
check "the killed add left the package changed" test "$before_kill" != "$(sha256sum <"$work/game/killed.pak")"
zipadd "$work/bin" "$work/game/killed.pak" 'text\notes.txt'
rc=$?
check "the next add recovers and adds (exit $rc)" holds "$work/game/killed.pak" text/notes.txt=0 readme.txt=8
check "readers show the recovered package" readers_show "$work/game/killed.pak" "${data_pak[@]}"
check "no journal is left" test ! -e "$work/game/killed.pak.dzundo"

before=$(sha256sum <"$pkg")
# An add of readme.txt from the program in DIR fails with exit code 2 and
# the message, and leaves the package as it was.
refused() {  # refused WHAT DIR MESSAGE
  zipadd "$2" "$pkg" 'readme.txt'
  local rc=$?
  check "$1: the add fails (exit $rc)" test "$rc" -eq 2
  check "$1: \"$3\"" grep -qF "$3" "$work/err"
  check "$1: the package is left as it was" test "$before" = "$(sha256sum <"$pkg")"
}

# Another program holds the package open for writing and shares nothing,
# until it is ended (or for 10 minutes, a ceiling only a hang reaches).
wine "$work/bin/file_holder.exe" hold "$(win "$pkg")" 600 >"$work/holder.out" 2>&1 &
holder=$!
until grep -q holding "$work/holder.out" 2>/dev/null || ! kill -0 "$holder" 2>/dev/null; do sleep 0.05; done
check "another program holds the package" grep -q holding "$work/holder.out"
refused "held open by another program" "$work/bin" "Cannot write to $(win "$pkg")"
kill "$holder"
wait "$holder"

wine "$work/bin/file_holder.exe" readonly "$(win "$pkg")"
refused "read-only attribute" "$work/bin" "Cannot write to $(win "$pkg")"
wine "$work/bin/file_holder.exe" writable "$(win "$pkg")"

refused "no library beside the program" "$work/nolib" "Failed to load DelZip179.dll"

wine "$work/bin/zipadd.exe" 'Q:\game\data.pak' "$(win "$work/src")" readme.txt 2>"$work/err" >/dev/null
rc=$?
check "a package on a drive that does not exist is refused (exit $rc)" grep -qF "Drive Q: is NOT defined" "$work/err"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
