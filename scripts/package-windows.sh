#!/usr/bin/env bash
# Builds the packages for Windows users and prints their paths, the zip's then the MSI's:
#
#   scripts/package-windows.sh (--firmware IMAGE | --development) [--out DIR]
#
#   --firmware IMAGE  a release: the MSI installs the maker's image as the program's
#                     firmware resource (resources\firmware\K7R_MCU+DSP_V1_7_RC4.bin)
#   --development     no image: the MSI is k7r-updater-<version>-x64-development.msi and names
#                     itself "K7R Updater (development build)" among the installed programs;
#                     its program cannot update a speaker
#   --out DIR         where the packages go (default: build/package-windows)
#
# One of --firmware and --development is required: a release without the image would install
# a program that can only answer "No firmware file found", so it is never made by accident.
#
# The windows-cross preset builds the programs; packaging/windows/stage.sh lays them out with
# their licences. The zip (k7r-flash-<version>-windows-x64.zip) holds k7r-flash.exe,
# hidapi.dll, their licences and a short README. The MSI (k7r-updater-<version>-x64.msi,
# packaging/windows/build-msi.sh) installs the whole program folder under Program Files.
# Everything is dated by the last commit, so the same commit gives the same zip and the same
# MSI. Progress goes to standard error; standard output gets only the paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "package-windows.sh: $*" >&2; }

out=$root/build/package-windows
firmware=
development=
while (($#)); do
  case $1 in
    --firmware) firmware=$(realpath -e "${2:?--firmware needs an IMAGE}"); shift 2 ;;
    --development) development=1; shift ;;
    --out) out=${2:?--out needs a DIR}; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) say "unknown argument $1 (see --help)"; exit 2 ;;
  esac
done
if [[ -z $firmware && -z $development ]]; then
  say "a release needs the maker's firmware image: --firmware IMAGE" \
    "(or --development for a build without one)"
  exit 2
fi
if [[ -n $firmware && -n $development ]]; then
  say "--firmware and --development exclude each other"
  exit 2
fi
if [[ -n $firmware && ! (-f $firmware && -s $firmware) ]]; then
  say "$firmware is empty or not a file, not a firmware image"
  exit 2
fi

"$root/scripts/install-deps.sh" >&2
version=$(sed -n 's/^project(k7r-updater VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { say "no project version in CMakeLists.txt"; exit 1; }

cd "$root"
# A release's programs insist on the digest beside the image they install; a development
# build's do not.
cmake --preset windows-cross -DK7R_RELEASE_BUILD="$([[ -n $firmware ]] && echo ON || echo OFF)" >&2
cmake --build --preset windows-cross --target k7r-updater k7r-flash k7r_hidapi >&2
build=$root/build/windows-cross

work=$(mktemp -d "${TMPDIR:-/tmp}/k7r-package-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The last commit's time, for the files' dates, the programs' PE headers and the MSI's
# summary.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH
"$root/packaging/windows/stage.sh" "$build" "$work/stage"

# The zip: k7r-flash and what it needs, fixed dates, fixed order, no extra attributes.
name=k7r-flash-$version-windows-x64
dir=$work/$name
mkdir -p "$dir/licences"
cp -a "$work/stage/k7r-flash.exe" "$work/stage/hidapi.dll" "$dir/"
cp -a "$work/stage/licences/k7r-updater.txt" "$work/stage/licences/gcc-runtime.txt" \
  "$work/stage/licences/mingw-w64-runtime.txt" "$work/stage/licences/hidapi" "$dir/licences/"
sed 's/$/\r/' packaging/windows/README.txt >"$dir/README.txt"
find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
mkdir -p "$out"
out=$(realpath "$out")
zip_path=$out/$name.zip
rm -f "$zip_path"
(cd "$work" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -q -9 "$zip_path" -@)

# The MSI.
if [[ -n $development ]]; then
  msi_path=$out/k7r-updater-$version-x64-development.msi
  "$root/packaging/windows/build-msi.sh" --stage "$work/stage" --version "$version" \
    --development --out "$msi_path"
else
  msi_path=$out/k7r-updater-$version-x64.msi
  "$root/packaging/windows/build-msi.sh" --stage "$work/stage" --version "$version" \
    --firmware "$firmware" --out "$msi_path"
fi
echo "$zip_path"
echo "$msi_path"
