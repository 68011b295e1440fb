#!/usr/bin/env bash
# Builds the zip for Windows users and prints its path:
#
#   scripts/package-windows.sh [--out DIR]
#
#   --out DIR   where the zip goes (default: build/package-windows)
#
# The windows-cross preset builds k7r-flash.exe and hidapi.dll (from Debian's hidapi source
# package); the zip holds both (stripped), the licences of K7R Updater, hidapi and the
# compiler's runtime libraries that k7r-flash.exe carries, and a short README. Entries are
# dated by the last commit and stored without extra attributes, so the same commit gives the
# same zip. Progress goes to standard error; standard output gets only the path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

out=$root/build/package-windows
while (($#)); do
  case $1 in
    --out) out=${2:?--out needs a DIR}; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "package-windows.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh" >&2
version=$(sed -n 's/^project(k7r-updater VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "package-windows.sh: no project version in CMakeLists.txt" >&2; exit 1; }
name=k7r-flash-$version-windows-x64

cd "$root"
cmake --preset windows-cross >&2
cmake --build --preset windows-cross --target k7r-flash k7r_hidapi >&2
build=$root/build/windows-cross

work=$(mktemp -d "${TMPDIR:-/tmp}/k7r-package-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT
dir=$work/$name
mkdir -p "$dir/licences/hidapi"
# The last commit's time, for the entries' dates and the programs' PE header (strip writes
# SOURCE_DATE_EPOCH there instead of the current time).
stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH=$stamp
x86_64-w64-mingw32-strip -o "$dir/k7r-flash.exe" "$build/bin/k7r-flash.exe"
x86_64-w64-mingw32-strip -o "$dir/hidapi.dll" "$build/bin/hidapi.dll"
# Text files with Windows line ends, for Notepad.
crlf() { sed 's/$/\r/' "$1" >"$2"; }
crlf packaging/windows/README.txt "$dir/README.txt"
sed -n '/^License: VELM-Audio-all-rights-reserved$/,/^$/{/^License/d;s/^ //;p}' debian/copyright \
  >"$work/k7r.txt"
crlf "$work/k7r.txt" "$dir/licences/k7r-updater.txt"
hidapi_src=$build/third-party/hidapi
for f in LICENSE.txt LICENSE-bsd.txt LICENSE-gpl3.txt LICENSE-orig.txt; do
  crlf "$hidapi_src/$f" "$dir/licences/hidapi/$f"
done
crlf /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$dir/licences/gcc-runtime.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$dir/licences/mingw-w64-runtime.txt"

# Same commit, same zip: fixed dates, fixed order, no extra attributes.
find "$dir" -exec touch -h -d "@$stamp" {} +
mkdir -p "$out"
zip_path=$(realpath "$out")/$name.zip
rm -f "$zip_path"
(cd "$work" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -q -9 "$zip_path" -@)
echo "$zip_path"
