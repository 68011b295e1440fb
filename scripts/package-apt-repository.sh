#!/usr/bin/env bash
# Adds Debian packages to a signed apt repository, a folder to publish as it is:
#
#   scripts/package-apt-repository.sh --repo DIR --key KEY --url URL [--password-file FILE] DEB...
#
#   --repo DIR            the repository's folder; made when missing. Packages already in it
#                         stay, so the next release is added by running this again with the
#                         next .deb (then publish the whole folder again)
#   --key KEY             the maker's GnuPG signing key (its fingerprint or user id), from the
#                         maker's keyring ($GNUPGHOME or ~/.gnupg)
#   --url URL             where the folder will be published, for the sources entry
#   --password-file FILE  the key's passphrase: the first line of FILE, else the environment
#                         variable K7R_APT_SIGNING_PASSWORD (if set), else GnuPG asks for it.
#                         Prefer the file: the variable stays readable in /proc/PID/environ
#                         of this script's shell, by the same user and root, for the whole run
#
# The folder holds:
#   pool/main/<p>/<package>/*.deb          every version added
#   dists/stable/main/binary-<arch>/Packages, Packages.gz
#                                          (binary-all when every package is Architecture: all)
#   dists/stable/Release, InRelease, Release.gpg    the index, signed by KEY
#   k7r-updater-archive-keyring.gpg        the public key, as a keyring for signed-by
#   k7r-updater.list                       the one-line sources entry for users:
#     deb [signed-by=/usr/share/keyrings/k7r-updater-archive-keyring.gpg] URL stable main
# When done, GnuPG's agent keeps no passphrase: one the script started is ended, one that was
# running forgets the key's passphrase.
# Progress goes to standard error; standard output gets the repository's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/app/program_facts.env"  # the product name, for the index's label
say() { echo "package-apt-repository.sh: $*" >&2; }

repo= key= url= password_file=
debs=()
while (($#)); do
  case $1 in
    --repo) repo=${2:?--repo needs a DIR}; shift 2 ;;
    --key) key=${2:?--key needs a KEY}; shift 2 ;;
    --url) url=${2:?--url needs a URL}; shift 2 ;;
    --password-file) password_file=$(realpath -e "${2:?--password-file needs a FILE}"); shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    -*) say "unknown argument $1 (see --help)"; exit 2 ;;
    *) debs+=("$(realpath -e "$1")"); shift ;;
  esac
done
[[ -n $repo && -n $key && -n $url ]] || { say "--repo, --key and --url are needed (see --help)"; exit 2; }
source "$root/scripts/package-secret.sh"
secret_take "$password_file" K7R_APT_SIGNING_PASSWORD || exit 2

mkdir -p "$repo"
repo=$(realpath "$repo")
keyring_name=k7r-updater-archive-keyring.gpg
suite=stable component=main

# The packages, under the pool's usual path.
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  version=$(dpkg-deb -f "$deb" Version)
  arch=$(dpkg-deb -f "$deb" Architecture)
  pool=$repo/pool/$component/${package:0:1}/$package
  mkdir -p "$pool"
  # Under its usual name (no epoch), which the index's per-architecture search goes by.
  cp -f "$deb" "$pool/${package}_${version#*:}_$arch.deb"
  say "added $package $version"
done

# One index per architecture found in the pool (each also lists the architecture-independent
# packages), then the Release file that lists them. A pool of architecture-independent packages
# only (firmware alone, say) gets the one index apt reads for every machine, binary-all.
cd "$repo"
mapfile -t archs < <(find pool -name '*.deb' -exec dpkg-deb -f {} Architecture \; | sort -u)
((${#archs[@]})) || { say "$repo holds no package"; exit 2; }
[[ ${archs[*]} == all ]] || mapfile -t archs < <(printf '%s\n' "${archs[@]}" | grep -vx all)
rm -rf "dists/$suite"
for arch in "${archs[@]}"; do
  index=dists/$suite/$component/binary-$arch
  mkdir -p "$index"
  if [[ $arch == all ]]; then
    apt-ftparchive packages pool >"$index/Packages"
  else
    apt-ftparchive --arch "$arch" packages pool >"$index/Packages"
  fi
  gzip -9n <"$index/Packages" >"$index/Packages.gz"
done
release=$(mktemp "${TMPDIR:-/tmp}/k7r-apt-release.XXXXXX")
trap 'rm -f "$release"' EXIT
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin="VELM Audio" \
  -o APT::FTPArchive::Release::Label="$K7R_PRODUCT_NAME" \
  -o APT::FTPArchive::Release::Suite="$suite" \
  -o APT::FTPArchive::Release::Codename="$suite" \
  -o APT::FTPArchive::Release::Components="$component" \
  -o APT::FTPArchive::Release::Architectures="${archs[*]}" \
  -o APT::FTPArchive::Release::Description="$K7R_PRODUCT_NAME, from VELM Audio" \
  release "dists/$suite" >"$release"
mv "$release" "dists/$suite/Release"
chmod 644 "dists/$suite/Release"

# The passphrase GnuPG's agent keeps after signing (ten minutes by default, for anyone who can
# ask the agent) is given back when the script ends, however it ends: an agent this script
# started is ended, and an agent that was already running forgets the key's passphrase.
agent_running() { [[ $(gpg-connect-agent --no-autostart 'GETINFO pid' /bye 2>/dev/null) == D\ * ]]; }
agent_was_running=
agent_running && agent_was_running=1
give_back_passphrase() {
  rm -f "$release"
  if [[ -z $agent_was_running ]]; then
    gpgconf --kill gpg-agent 2>/dev/null
    return 0
  fi
  local keygrip
  for keygrip in $(gpg --batch --with-colons --with-keygrip --list-secret-keys "$key" 2>/dev/null |
    sed -n 's/^grp:\([^:]*:\)\{8\}\([0-9A-F]*\):.*/\2/p'); do
    gpg-connect-agent --no-autostart "CLEAR_PASSPHRASE --mode=normal $keygrip" /bye >/dev/null 2>&1
  done
  return 0
}
trap give_back_passphrase EXIT

# Signed twice, as apt reads it: InRelease (inline) and Release.gpg (detached). The
# passphrase, when given, reaches GnuPG through a pipe.
gpg_sign() {
  if secret_given; then
    gpg --batch --yes --quiet --local-user "$key" --digest-algo SHA512 --pinentry-mode loopback \
      --passphrase-fd 3 "$@" 3< <(secret_print)
  else
    gpg --batch --yes --quiet --local-user "$key" --digest-algo SHA512 "$@"
  fi
}
gpg_sign --clearsign --output "dists/$suite/InRelease" "dists/$suite/Release"
gpg_sign --armor --detach-sign --output "dists/$suite/Release.gpg" "dists/$suite/Release"

# What a user needs: the public key as a keyring, and the line that names it.
gpg --batch --export "$key" >"$keyring_name"
[[ -s $keyring_name ]] || { say "GnuPG has no public key $key"; exit 1; }
echo "deb [signed-by=/usr/share/keyrings/$keyring_name] $url $suite $component" >k7r-updater.list
say "signed dists/$suite/Release with $key; publish $repo as it is at $url"
echo "$repo"
