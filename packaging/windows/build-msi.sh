#!/usr/bin/env bash
# Builds the Windows installer from a staged program folder (packaging/windows/stage.sh):
#
#   packaging/windows/build-msi.sh --stage DIR --version X.Y.Z --out FILE.msi
#                                  (--firmware IMAGE | --development)
#
#   --firmware IMAGE  the maker's firmware image, installed as the program's firmware resource
#                     (K7R_FIRMWARE_RESOURCE in app/program_facts.env), with its SHA-256
#                     digest beside it (the same name and .sha256)
#   --development     no image: the installed program cannot update a speaker. The product
#                     is named "<product name> (development build)" in the list of installed
#                     programs and this script says so on standard error.
#
# The product name and the image's file name are app/program_facts.env's; the installer's
# folders for the image (resources\firmware) are written in k7r-updater.wxs.
#
# wixl writes the build's time into the MSI's summary information and a random revision
# number (the package code); here it runs at SOURCE_DATE_EPOCH (default: the last commit's
# time) under faketime, and the package code is made from the contents, so the same inputs
# give the same bytes, wherever the checkout is. The product code is made from the version:
# each version has its own, as an upgrade needs, and rebuilding a version keeps it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
say() { echo "build-msi.sh: $*" >&2; }
source "$root/app/program_facts.env"
firmware_name=${K7R_FIRMWARE_RESOURCE##*/}
if [[ ${K7R_FIRMWARE_RESOURCE%/*} != resources/firmware ]]; then
  say "the installer puts the image into resources\\firmware, not ${K7R_FIRMWARE_RESOURCE%/*}"
  exit 1
fi

stage= version= out= firmware= development=
while (($#)); do
  case $1 in
    --stage) stage=$(realpath -e "${2:?--stage needs a DIR}"); shift 2 ;;
    --version) version=${2:?--version needs X.Y.Z}; shift 2 ;;
    --out) out=${2:?--out needs a FILE}; shift 2 ;;
    --firmware) firmware=$(realpath -e "${2:?--firmware needs an IMAGE}"); shift 2 ;;
    --development) development=1; shift ;;
    *) say "unknown argument $1"; exit 2 ;;
  esac
done
[[ -n $stage && -n $out ]] || { say "--stage and --out are needed"; exit 2; }
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { say "version '$version' is not X.Y.Z"; exit 2; }
if [[ -n $firmware && -n $development ]] || [[ -z $firmware && -z $development ]]; then
  say "give either --firmware IMAGE or --development"; exit 2
fi
if [[ -n $firmware && ! (-f $firmware && -s $firmware) ]]; then
  say "$firmware is empty, not a firmware image"; exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/k7r-msi.XXXXXX")
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
cp -a "$stage" "$work/stage"
defines=(-D "Version=$version" -D "Product=$K7R_PRODUCT_NAME")
if [[ -n $firmware ]]; then
  mkdir -p "$work/stage/${K7R_FIRMWARE_RESOURCE%/*}"
  cp "$firmware" "$work/stage/$K7R_FIRMWARE_RESOURCE"
  # Its SHA-256 digest travels beside it, as sha256sum writes it: the program writes only the
  # image the digest names.
  printf '%s  %s\n' "$(sha256sum <"$firmware" | cut -c1-64)" "$firmware_name" \
    >"$work/stage/$K7R_FIRMWARE_RESOURCE.sha256"
  defines+=(-D Firmware=yes -D "FirmwareName=$firmware_name" -D "ProductName=$K7R_PRODUCT_NAME")
  kind=release
else
  say "DEVELOPMENT BUILD: $(basename "$out") holds no firmware image and cannot update a speaker;" \
    "give --firmware IMAGE for a release"
  defines+=(-D "ProductName=$K7R_PRODUCT_NAME (development build)")
  kind=development
fi
find "$work/stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# A GUID made from a text: its SHA-1, with the version (5) and variant bits of a name-based
# UUID.
name_guid() {
  local h
  h=$(printf '%s' "$1" | sha1sum)
  printf '%s-%s-5%s-%x%s-%s' "${h:0:8}" "${h:8:4}" "${h:13:3}" $(((0x${h:16:1} & 3) | 8)) \
    "${h:17:3}" "${h:20:12}" | tr a-f A-F
}
product_code=$(name_guid "$K7R_PRODUCT_NAME product $version")
contents=$( (cd "$work/stage" && find . -type f | LC_ALL=C sort | xargs -d '\n' sha256sum
  sha256sum <"$root/packaging/windows/k7r-updater.wxs"; echo "$version $kind") | sha256sum)
package_code=$(name_guid "$K7R_PRODUCT_NAME package $contents")

mkdir -p "$(dirname "$out")"
rm -f "$out"
stamp=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
# wixl finds the files relative to its current directory: it runs in the stage.
out=$(realpath "$out")
# It reports each attribute it ignores as "unimplemented", which is harmless; anything else
# it says (an unknown attribute, a missing file) fails the build.
if ! (cd "$work/stage" && TZ=UTC faketime -f "$stamp" wixl -a x64 "${defines[@]}" \
        -D "ProductCode=$product_code" -o "$out" "$root/packaging/windows/k7r-updater.wxs") 2>"$work/wixl.log" ||
   grep -qv 'unimplemented$' "$work/wixl.log"; then
  cat "$work/wixl.log" >&2
  rm -f "$out"
  say "wixl failed"
  exit 1
fi
name=$(sed -n 's/^ *Subject: //p' <(msiinfo suminfo "$out"))
TZ=UTC faketime -f "$stamp" msibuild "$out" -s "$name" "VELM Audio" "x64;1033" "{$package_code}"
