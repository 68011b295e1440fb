#!/usr/bin/env bash
# fetch-debian-source.sh PACKAGE VERSION DIR
# Unpacks Debian's source package PACKAGE at VERSION into DIR, once: a DIR unpacked from that
# version is kept. The download goes through an apt configuration of its own beside DIR (deb-src
# entries for this machine's release, lists, cache), so the machine's sources stay as they
# are. apt checks the files against the archive's signed index (the keyring named below);
# dpkg-source then warns that it cannot check the maintainer's own signature, for want of
# Debian's developer keyring, which the index check makes unnecessary.
set -euo pipefail
package=$1
version=$2
dest=$3

stamp="$dest/.unpacked-$version"
[[ -f $stamp ]] && exit 0

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
work="$(dirname "$dest")/apt-$package"
rm -rf "$work" "$dest"
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
cat >"$work/parts/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
: >"$work/empty.list"
# The build tree may not be writable by apt's sandbox user: apt stays root for this download.
apt_options=(
  -o "Dir::Etc::SourceList=$work/empty.list"
  -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -o "Dir::State::status=/dev/null"
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_options[@]}" -qq update
(cd "$work/download" && apt-get "${apt_options[@]}" -qq source --download-only "$package=$version")
dpkg-source --no-copy -x "$work/download/${package}_${version#*:}.dsc" "$dest" >/dev/null
touch "$stamp"
