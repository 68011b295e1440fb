#!/usr/bin/env bash
# Lays out the Windows programs of a windows-cross build in DEST as they are installed:
#
#   packaging/windows/stage.sh BUILD_DIR DEST
#
#   k7r-flash.exe, hidapi.dll             stripped
#   k7r-updater.exe, WebView2Loader.dll   when the build has the windowed program (the
#                                         loader as its package ships it: it is signed)
#   k7r-updater.ico                       the program's icon, for the installer's entries
#   licences/                             K7R Updater's, hidapi's, the compiler runtimes'
#                                         built into the programs, the WebView2 loader's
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

strip_to "$build/bin/k7r-flash.exe" "$dest/k7r-flash.exe"
strip_to "$build/bin/hidapi.dll" "$dest/hidapi.dll"
if [[ -f $build/bin/k7r-updater.exe ]]; then
  strip_to "$build/bin/k7r-updater.exe" "$dest/k7r-updater.exe"
  cp "$build/bin/WebView2Loader.dll" "$dest/WebView2Loader.dll"
  crlf "$build/third-party/webview2/LICENSE.txt" "$dest/licences/WebView2Loader.txt"
fi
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
