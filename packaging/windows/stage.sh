#!/usr/bin/env bash
# Lays out the Windows programs of a windows-cross build in DEST as they are installed:
#
#   packaging/windows/stage.sh BUILD_DIR DEST
#
#   k7r-updater.exe, k7r-flash.exe,       stripped
#   hidapi.dll
#   WebView2Loader.dll                    as the SDK's package ships it (it is signed)
#   k7r-updater.ico                       the program's icon, for the installer's entries
#   licences/                             the program's own, hidapi's, the compiler runtimes'
#                                         built into the programs, the WebView2 SDK's (the
#                                         loader's licence and notices)
#
# Text files get Windows line ends, for Notepad. With SOURCE_DATE_EPOCH set, strip writes it
# into the programs' PE headers instead of the current time, and every file gets it as its
# time: the same commit gives the same files. The zip and the MSI are made from this folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -e "${1:?usage: stage.sh BUILD_DIR DEST}")
dest=${2:?usage: stage.sh BUILD_DIR DEST}

rm -rf "$dest"
mkdir -p "$dest/licences/hidapi"
strip_to() { x86_64-w64-mingw32-strip -o "$2" "$1"; }
crlf() { sed 's/$/\r/' "$1" >"$2"; }

strip_to "$build/bin/k7r-updater.exe" "$dest/k7r-updater.exe"
strip_to "$build/bin/k7r-flash.exe" "$dest/k7r-flash.exe"
strip_to "$build/bin/hidapi.dll" "$dest/hidapi.dll"
cp "$build/bin/WebView2Loader.dll" "$dest/WebView2Loader.dll"
# The SDK's package, restored at configure time (cmake/webview2_sdk.cmake): one version.
sdk=("$build"/webview2-sdk/packages/microsoft.web.webview2/*/)
((${#sdk[@]} == 1)) || { echo "stage.sh: not one web view SDK in $build: ${sdk[*]}" >&2; exit 1; }
mkdir -p "$dest/licences/webview2"
crlf "${sdk[0]}LICENSE.txt" "$dest/licences/webview2/LICENSE.txt"
crlf "${sdk[0]}NOTICE.txt" "$dest/licences/webview2/NOTICE.txt"
cp "$root/packaging/windows/k7r-updater.ico" "$dest/"

sed -n '/^License: VELM-Audio-all-rights-reserved$/,/^$/{/^License/d;s/^ //;p}' \
  "$root/debian/copyright" | sed 's/$/\r/' >"$dest/licences/k7r-updater.txt"
for f in LICENSE.txt LICENSE-bsd.txt LICENSE-gpl3.txt LICENSE-orig.txt; do
  crlf "$build/third-party/hidapi/$f" "$dest/licences/hidapi/$f"
done
crlf /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$dest/licences/gcc-runtime.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$dest/licences/mingw-w64-runtime.txt"

if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  find "$dest" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
fi
