#!/usr/bin/env bash
# Builds the packages for Windows users and prints their paths, the zip's then the MSI's:
#
#   scripts/package-windows.sh (--firmware IMAGE | --development) [--out DIR] [SIGNING]
#
#   --firmware IMAGE  a release: the MSI installs the maker's image as the program's
#                     firmware resource (K7R_FIRMWARE_RESOURCE in app/program_facts.env)
#   --development     no image: the MSI is k7r-updater-<version>-x64-development.msi and names
#                     itself "<product name> (development build)" among the installed
#                     programs; its program cannot update a speaker
#   --out DIR         where the packages go (default: build/package-windows)
#
# One of --firmware and --development is required: a release without the image would install
# a program that can only answer "No firmware file found", so it is never made by accident.
#
# SIGNING (Authenticode, with osslsigncode): k7r-updater.exe, k7r-flash.exe and hidapi.dll are
# signed before they go into the zip and the MSI, then the MSI itself; WebView2Loader.dll
# ships with its maker's signature as it is. The key is on a token or in a PKCS#12 file:
#
#   --pkcs11-module MODULE  the token's PKCS#11 module (a .so)
#   --pkcs11-key URI        the key on the token, as a pkcs11: URI ("pkcs11:token=...;object=...")
#   --certificate FILE      the code-signing certificate and its chain (PEM), for a key on a token
#   --pkcs12 FILE           key, certificate and chain in one PKCS#12 file, in place of a token
#   --password-file FILE    the token's PIN or the PKCS#12 file's password: the first line of
#                           FILE, else the environment variable K7R_SIGNING_PASSWORD (if set);
#                           never give it on the command line. Prefer the file: the variable
#                           stays readable in /proc/PID/environ of this script's shell, by the
#                           same user and root, for the whole run
#   --timestamp URL         an RFC 3161 timestamp server, so that the signatures outlive the
#                           certificate (repeatable: the next is tried when one fails)
#   --signatures-from DIR   no key: the signatures are taken from the published release in DIR
#                           (its zip and MSI), and the packages made here must then equal it
#                           byte for byte, which checks that the release is this commit's build
#   --ca-file FILE          with --signatures-from: the certificates that the release's
#                           signatures chain up to (default: the system's)
#
# Without a key the packages are unsigned and say so in their names (...-unsigned.zip,
# ...-unsigned.msi, and standard error): for development, and for checking a release.
#
# The windows-cross preset builds the programs (the pages' npm packages are installed first
# when ui/node_modules is missing or older than ui/package-lock.json);
# packaging/windows/stage.sh lays them out with their licences. The zip
# (k7r-flash-<version>-windows-x64.zip) holds k7r-flash.exe, hidapi.dll, their licences and a
# short README. The MSI (k7r-updater-<version>-x64.msi, packaging/windows/build-msi.sh)
# installs the whole program folder under Program Files. Everything is dated by the last
# commit, so the same commit gives the same zip and the same MSI, and with the signatures
# removed (osslsigncode remove-signature) the signed programs are byte for byte the unsigned
# build's. Progress goes to standard error; standard output gets only the paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "package-windows.sh: $*" >&2; }
source "$root/app/program_facts.env"  # the product name, which the signatures carry

out=$root/build/package-windows
firmware=
development=
pkcs11_module= pkcs11_key= certificate= pkcs12= password_file= signatures_from= ca_file=
timestamps=()
while (($#)); do
  case $1 in
    --firmware) firmware=$(realpath -e "${2:?--firmware needs an IMAGE}"); shift 2 ;;
    --development) development=1; shift ;;
    --out) out=$(realpath -m "${2:?--out needs a DIR}"); shift 2 ;;
    --pkcs11-module) pkcs11_module=$(realpath -e "${2:?--pkcs11-module needs a MODULE}"); shift 2 ;;
    --pkcs11-key) pkcs11_key=${2:?--pkcs11-key needs a pkcs11: URI}; shift 2 ;;
    --certificate) certificate=$(realpath -e "${2:?--certificate needs a FILE}"); shift 2 ;;
    --pkcs12) pkcs12=$(realpath -e "${2:?--pkcs12 needs a FILE}"); shift 2 ;;
    --password-file) password_file=$(realpath -e "${2:?--password-file needs a FILE}"); shift 2 ;;
    --timestamp) timestamps+=(-ts "${2:?--timestamp needs a URL}"); shift 2 ;;
    --signatures-from) signatures_from=$(realpath -e "${2:?--signatures-from needs a DIR}"); shift 2 ;;
    --ca-file) ca_file=$(realpath -e "${2:?--ca-file needs a FILE}"); shift 2 ;;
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
# How the files get their signatures: a token, a PKCS#12 file, a published release, or none.
source "$root/scripts/package-secret.sh"
secret_take "$password_file" K7R_SIGNING_PASSWORD || exit 2
signing=
[[ -n $pkcs11_module || -n $pkcs11_key ]] && signing+=" token"
[[ -n $pkcs12 ]] && signing+=" pkcs12"
[[ -n $signatures_from ]] && signing+=" release"
case $signing in
  " token")
    [[ -n $pkcs11_module && -n $pkcs11_key && -n $certificate ]] ||
      { say "a key on a token needs --pkcs11-module, --pkcs11-key and --certificate"; exit 2; } ;;
  " pkcs12" | " release" | "") ;;
  *) say "give one of a token (--pkcs11-module ...), --pkcs12 and --signatures-from"; exit 2 ;;
esac
[[ -z $certificate || $signing == " token" ]] || { say "--certificate goes with a token's key"; exit 2; }
[[ -z $ca_file || $signing == " release" ]] || { say "--ca-file goes with --signatures-from"; exit 2; }
if [[ -n $signatures_from ]]; then
  release_zips=("$signatures_from"/k7r-flash-*-windows-x64.zip)
  release_msis=("$signatures_from"/k7r-updater-*-x64*.msi)
  ((${#release_zips[@]} == 1 && ${#release_msis[@]} == 1)) && [[ -f ${release_zips[0]} && -f ${release_msis[0]} ]] ||
    { say "$signatures_from does not hold one signed zip and one signed MSI"; exit 2; }
fi

"$root/scripts/install-deps.sh" >&2
version=$(sed -n 's/^project(k7r-updater VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { say "no project version in CMakeLists.txt"; exit 1; }

cd "$root"
# The build makes the pages from ui/ with npm and never installs packages itself: a fresh
# clone has none, and a changed lock file needs them installed again.
if [[ ! -f ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
  say "installing the pages' npm packages"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error --prefer-offline) >&2
fi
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

# ---- Signing ----
signing_ns=0
signed_count=0
# sign IN OUT: OUT is IN with an Authenticode signature (SHA-256), from the key or, when
# checking a release, the release's own signature of the same file. osslsigncode's output
# goes to a file shown only on failure; the password reaches it through a pipe (-readpass).
sign() {
  local in=$1 out=$2 key=() ca=() start status=0
  start=$(date +%s%N)
  [[ -z $ca_file ]] || ca=(-CAfile "$ca_file")
  case $signing in
    " token") key=(-pkcs11module "$pkcs11_module" -key "$pkcs11_key" -certs "$certificate") ;;
    " pkcs12") key=(-pkcs12 "$pkcs12") ;;
  esac
  if [[ $signing == " release" ]]; then
    rm -f "$work/signature"
    osslsigncode extract-signature -in "${release_copy[$(basename "$in")]}" -out "$work/signature" &&
      osslsigncode attach-signature -sigin "$work/signature" "${ca[@]}" \
        -in "$in" -out "$out"
  elif secret_given; then
    osslsigncode sign "${key[@]}" -readpass <(secret_print) -h sha256 -n "$K7R_PRODUCT_NAME" \
      "${timestamps[@]}" -in "$in" -out "$out"
  else
    osslsigncode sign "${key[@]}" -h sha256 -n "$K7R_PRODUCT_NAME" "${timestamps[@]}" -in "$in" -out "$out"
  fi </dev/null >"$work/osslsigncode.log" 2>&1 || status=$?
  signing_ns=$((signing_ns + $(date +%s%N) - start))
  signed_count=$((signed_count + 1))
  if ((status != 0)); then
    cat "$work/osslsigncode.log" >&2
    if [[ $signing == " release" ]]; then
      say "the release's signature does not fit $(basename "$in") built here: not this commit's build"
    else
      say "signing $(basename "$in") failed"
    fi
    exit 1
  fi
}
suffix=
declare -A release_copy
if [[ -n $signing ]]; then
  if [[ $signing == " release" ]]; then
    # The release's programs, as its MSI installs them.
    msiextract -C "$work/release" "${release_msis[0]}" >/dev/null
    for f in k7r-updater.exe k7r-flash.exe hidapi.dll; do
      release_copy[$f]=$(find "$work/release" -name "$f" -type f)
      [[ -n ${release_copy[$f]} ]] || { say "${release_msis[0]} holds no $f"; exit 1; }
    done
    release_copy[msi]=${release_msis[0]}
  fi
  for f in k7r-updater.exe k7r-flash.exe hidapi.dll; do
    sign "$work/stage/$f" "$work/signed"
    mv -f "$work/signed" "$work/stage/$f"
  done
else
  suffix=-unsigned
  say "UNSIGNED BUILD: the programs and the MSI carry no signature (the names end in" \
    "$suffix); give a signing key for a release"
fi

# The zip: k7r-flash and what it needs, fixed dates, fixed order, no extra attributes.
name=k7r-flash-$version-windows-x64
dir=$work/$name
mkdir -p "$dir/licences"
cp -a "$work/stage/k7r-flash.exe" "$work/stage/hidapi.dll" "$dir/"
cp -a "$work/stage/licences/k7r-updater.txt" "$work/stage/licences/gcc-runtime.txt" \
  "$work/stage/licences/mingw-w64-runtime.txt" "$work/stage/licences/hidapi" "$dir/licences/"
sed 's/$/\r/' packaging/windows/README.txt >"$dir/README.txt"
find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
# Both packages are made in the scratch folder and moved out together at the end: a build that
# fails leaves no package behind, not even a half-signed one.
zip_path=$out/$name$suffix.zip
rm -f "$zip_path"
(cd "$work" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -q -9 "$work/package.zip" -@)

# The MSI, from the signed programs, then signed itself.
if [[ -n $development ]]; then
  msi_path=$out/k7r-updater-$version-x64-development$suffix.msi
  kind=(--development)
else
  msi_path=$out/k7r-updater-$version-x64$suffix.msi
  kind=(--firmware "$firmware")
fi
rm -f "$msi_path"
unsigned_msi=$work/msi/$(basename "$msi_path")
"$root/packaging/windows/build-msi.sh" --stage "$work/stage" --version "$version" "${kind[@]}" \
  --out "$unsigned_msi"
if [[ -n $signing ]]; then
  release_copy[$(basename "$msi_path")]=${release_copy[msi]:-}
  sign "$unsigned_msi" "$work/package.msi"
  say "signing: $signed_count files in $((signing_ns / 1000000)) ms"
else
  mv "$unsigned_msi" "$work/package.msi"
fi

if [[ $signing == " release" ]]; then
  for pair in "zip ${release_zips[0]}" "msi ${release_msis[0]}"; do
    read -r ext theirs <<<"$pair"
    if ! cmp -s "$work/package.$ext" "$theirs"; then
      say "$(basename "$theirs") made here differs from the release's: not this commit's build"
      exit 1
    fi
  done
  say "the zip and the MSI are the release's, byte for byte"
fi
mkdir -p "$out"
mv -f "$work/package.zip" "$zip_path"
mv -f "$work/package.msi" "$msi_path"
echo "$zip_path"
echo "$msi_path"
