#!/usr/bin/env bash
# fetch-debian-source.sh PACKAGE VERSION DIR
# Unpacks Debian's source package PACKAGE at VERSION into DIR (once: a DIR that holds the
# unpacked tree is kept). The download goes through an apt configuration of its own under
# DIR's parent (a deb-src list, state, lists and cache), so the machine's sources stay as they
# are; apt-get source checks the files against the archive's signed index.
set -euo pipefail
package=$1
version=$2
dest=$3

stamp="$dest/.unpacked-$version"
[[ -f $stamp ]] && exit 0

work="$(dirname "$dest")/apt-$package"
rm -rf "$work" "$dest"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
cat >"$work/sources.list.d.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
: >"$work/empty.list"
apt_options=(
  -o "Dir::Etc::SourceList=$work/empty.list"
  -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -o "Dir::State::status=/dev/null"
  -o "APT::Sandbox::User=root"
)
mkdir -p "$work/parts"
mv "$work/sources.list.d.sources" "$work/parts/debian-src.sources"

apt-get "${apt_options[@]}" -qq update
(cd "$work/download" && apt-get "${apt_options[@]}" -qq source --download-only "$package=$version")
dpkg-source --no-copy -x "$work/download/${package}_${version#*:}.dsc" "$dest" >/dev/null
touch "$stamp"
