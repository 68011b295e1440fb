#!/usr/bin/env bash
# The signed apt repository (scripts/package-apt-repository.sh) with apt itself: a repository
# of the given .deb, signed with a throwaway key whose passphrase comes from the environment;
# apt, with lists and sources of its own (never the machine's), accepts it with the published
# keyring and refuses it when its Release file was altered or signed by another key. The
# passphrase is given back (GnuPG's agent keeps none once the script is done, whether it was
# running or the script started it); given in a file it is in no process's environment, given
# in the environment it is in the script's own (as README says). A repository of
# Architecture: all packages only works too. Then the package installs from it, the maker adds
# a higher version (the same .deb repacked with dpkg-deb) as README says, `apt-get upgrade`
# takes it, and the package is purged.
#
#   apt_repository_test.sh DEB [WORK_DIR]
#
# Installing needs root. It is skipped for a non-root user, and outside CI when the package
# is installed already (the test would replace and purge the user's copy).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
deb=$(realpath -e "${1:?usage: apt_repository_test.sh DEB [WORK_DIR]}") || exit 2
work=${2:-$root/build/apt-repository-test}
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)

source "$root/tests/packaging/checks.sh"

package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
next=$version.1

# The maker's key, with a passphrase, and a stranger's.
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
passphrase="apt-$RANDOM-$RANDOM-passphrase"
gpg --batch --quiet --pinentry-mode loopback --passphrase-fd 3 \
  --quick-gen-key "K7R test archive <archive@example.invalid>" ed25519 sign never \
  3< <(printf '%s' "$passphrase") 2>>"$work/checks.log"
gpg --batch --quiet --passphrase '' --quick-gen-key "Someone else <other@example.invalid>" \
  ed25519 sign never 2>>"$work/checks.log"

# The next version: the same package with a higher version, repacked.
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $next/" "$work/next/DEBIAN/control"
next_deb=$work/${package}_${next}_$(dpkg-deb -f "$deb" Architecture).deb
dpkg-deb --root-owner-group -Zxz -z1 -b "$work/next" "$next_deb" >/dev/null

repo=$work/repo
make_repository() {  # make_repository DEB...: the maker's step, the passphrase from the environment
  K7R_APT_SIGNING_PASSWORD=$passphrase "$root/scripts/package-apt-repository.sh" --repo "$repo" \
    --key archive@example.invalid --url "file://$repo" "$@"
}
# The script run in a session of its own while the environment of every process in it is
# searched for the passphrase, every 20 ms: env-hits.log gets the process and program of each
# hit (never the environment itself).
watched() {  # watched COMMAND...: COMMAND's status
  rm -f "$work/env-hits.log"
  setsid "$@" &
  local session=$! pid status
  while kill -0 "$session" 2>/dev/null; do
    for pid in $(pgrep -s "$session"); do
      grep -qsF -f <(printf '%s\n' "$passphrase") "/proc/$pid/environ" &&
        echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)" >>"$work/env-hits.log"
    done
    sleep 0.02
  done
  wait "$session"
}
# GnuPG's agent holds no passphrase once the script is done: it signs nothing without one.
agent_running() { [[ $(gpg-connect-agent --no-autostart 'GETINFO pid' /bye 2>/dev/null) == D\ * ]]; }
signs_unasked() {
  printf 'x\n' | gpg --batch --yes --pinentry-mode error --local-user archive@example.invalid \
    --clearsign >/dev/null 2>&1
}
from_the_environment() {
  K7R_APT_SIGNING_PASSWORD=$passphrase watched "$root/scripts/package-apt-repository.sh" \
    --repo "$repo" --key archive@example.invalid --url "file://$repo" "$deb" &&
    test -s "$work/env-hits.log" && cat "$work/env-hits.log"
}
check "the repository of $package $version is made and signed (passphrase from the environment, which the script's own process shows in /proc/PID/environ)" from_the_environment
check "the agent that was running has forgotten the passphrase" eval 'agent_running && ! signs_unasked'
printf '%s\n' "$passphrase" >"$GNUPGHOME/passphrase.txt"
gpgconf --kill gpg-agent
from_a_file() {
  watched "$root/scripts/package-apt-repository.sh" --repo "$repo" --key archive@example.invalid \
    --url "file://$repo" --password-file "$GNUPGHOME/passphrase.txt" "$deb" &&
    ! test -s "$work/env-hits.log"
}
check "made again with the passphrase from a file: in no process's environment" from_a_file
check "the agent the script started has ended" eval '! agent_running && ! signs_unasked'
gpgconf --kill gpg-agent
check "the repository holds the keyring and the one-line sources entry" \
  test -s "$repo/k7r-updater-archive-keyring.gpg" -a "$(cat "$repo/k7r-updater.list")" = \
  "deb [signed-by=/usr/share/keyrings/k7r-updater-archive-keyring.gpg] file://$repo stable main"

# apt with a state, a cache and sources of its own. Each run gets its own folder, so no list
# accepted earlier stands in for a refused one. The published line, with the keyring where
# this test keeps it.
apt_runs=0
apt_dir=
new_apt() {  # new_apt REPO: a fresh apt state for REPO
  apt_runs=$((apt_runs + 1))
  apt_dir=$work/apt-$apt_runs
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
  sed "s|/usr/share/keyrings/|$work/|; s|file://$repo|file://$1|" "$repo/k7r-updater.list" \
    >"$apt_dir/sources.list"
}
apt_options() {
  printf '%s\n' -o "Dir::State=$apt_dir/state" -o "Dir::State::status=/var/lib/dpkg/status" \
    -o "Dir::Cache=$apt_dir/cache" -o "Dir::Etc::SourceList=$apt_dir/sources.list" \
    -o "Dir::Etc::SourceParts=$apt_dir/parts" -o "APT::Sandbox::User=root" \
    -o "Debug::NoLocking=false"
}
apt_get() { mapfile -t opts < <(apt_options); DEBIAN_FRONTEND=noninteractive apt-get "${opts[@]}" "$@"; }
candidate() { mapfile -t opts < <(apt_options); apt-cache "${opts[@]}" policy "$package" | sed -n 's/^ *Candidate: //p'; }
cp "$repo/k7r-updater-archive-keyring.gpg" "$work/"

accepted() {
  new_apt "$1"
  apt_get update 2>&1 | tee "$apt_dir/update.log"
  ((PIPESTATUS[0] == 0)) && ! grep -q '^[WE]:' "$apt_dir/update.log" && test "$(candidate)" = "$2"
}
refused() {  # refused REPO WORD: apt update fails and says WORD
  new_apt "$1"
  ! apt_get update >"$apt_dir/update.log" 2>&1 && cat "$apt_dir/update.log" &&
    grep -q "$2" "$apt_dir/update.log" && [[ $(candidate) == "" || $(candidate) == "(none)" ]]
}
check "apt accepts the repository with its keyring: candidate $version" accepted "$repo" "$version"

# A repository of architecture-independent packages only (a firmware-only package would be one).
fw_package=k7r-updater-test-firmware
mkdir -p "$work/firmware-package/DEBIAN"
printf '%s\n' "Package: $fw_package" "Version: 1.7" "Architecture: all" \
  "Maintainer: K7R test <archive@example.invalid>" "Description: firmware only, for the test" \
  >"$work/firmware-package/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/firmware-package" "$work/${fw_package}_1.7_all.deb" >/dev/null
all_repo=$work/all-repo
architecture_all_only() {
  K7R_APT_SIGNING_PASSWORD=$passphrase "$root/scripts/package-apt-repository.sh" \
    --repo "$all_repo" --key archive@example.invalid --url "file://$all_repo" \
    "$work/${fw_package}_1.7_all.deb" && package=$fw_package accepted "$all_repo" 1.7
}
check "a repository of Architecture: all packages only is made, and apt takes it" architecture_all_only

# A copy whose Release says something else than what was signed.
cp -a "$repo" "$work/altered"
sed -i 's/^Label: K7R Updater$/Label: K7R Updatex/' "$work/altered/dists/stable/InRelease" \
  "$work/altered/dists/stable/Release"
check "an altered Release is refused" refused "$work/altered" "BADSIG\|invalid"
# A copy signed by someone else's key.
cp -a "$repo" "$work/stranger"
(cd "$work/stranger/dists/stable" &&
  gpg --batch --yes --quiet --local-user other@example.invalid --clearsign -o InRelease Release &&
  gpg --batch --yes --quiet --local-user other@example.invalid -a --detach-sign -o Release.gpg Release)
check "a Release signed by another key is refused" refused "$work/stranger" "NO_PUBKEY\|not signed"

# The end of every run: no passphrase in anything the test or the scripts wrote.
wrap_up() {
  no_passphrase() {  # grep's status 1: searched everything, found nothing
    grep -rlF --exclude-dir=gnupg -e "$passphrase" "$work"
    (($? == 1))
  }
  check "the passphrase appears in no log" no_passphrase
  echo "times (s): whole test $SECONDS"
  gpgconf --kill gpg-agent
  finish
}

# ---- Installed from it, then upgraded ----
installed=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)
if [[ $(id -u) -ne 0 ]]; then
  echo "note: not root, installing from the repository skipped"
  wrap_up
elif [[ $installed == installed && -z ${CI:-} ]]; then
  echo "note: $package is installed on this machine; installing from the repository skipped"
  wrap_up
fi
installed_version() { dpkg-query -W -f='${Status} ${Version}' "$package" 2>/dev/null; }
install_first() {
  new_apt "$repo"
  apt_get update && apt_get install -y --no-install-recommends "$package" &&
    test "$(installed_version)" = "install ok installed $version"
}
check "apt-get install $package from the repository: $version" install_first

# The maker adds the next version and publishes the folder again; the user's upgrade takes it.
check "the maker adds $next to the repository" make_repository "$next_deb"
upgrade() {
  apt_get update && apt_get upgrade -y && test "$(installed_version)" = "install ok installed $next"
}
check "apt-get upgrade takes $next" upgrade

check "apt-get purge $package" apt_get purge -y "$package"
check "$package is gone" test -z "$(installed_version | grep -v '^deinstall ok config-files\|not-installed')"

wrap_up
