#!/usr/bin/env bash
# Builds the updater's Debian package from the checkout and prints the path of the .deb:
#
#   scripts/package.sh [--firmware IMAGE] [--out DIR]
#
#   --firmware IMAGE  package the maker's firmware image beside the program (without it the
#                     package holds no image and its description says where the image goes)
#   --out DIR         where the .deb goes (default: build/package)
#
# The checkout is never written to: its files (as git lists them, uncommitted changes
# included) are copied into a scratch directory, the pages' npm packages are installed
# there with `npm ci`, debian/changelog is written from the version in CMakeLists.txt (the
# program's one version) and dated by the last commit, and dpkg-buildpackage builds the
# package. Same commit and same files give the same .deb, byte for byte. Progress and the
# build log's tail on failure go to standard error; standard output gets only the path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/app/program_facts.env"  # the product name, for the changelog

firmware=
out=$root/build/package
while (($#)); do
  case $1 in
    --firmware) firmware=$(realpath -e "${2:?--firmware needs an IMAGE}"); shift 2 ;;
    --out) out=${2:?--out needs a DIR}; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "package.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

say() { echo "package.sh: $*" >&2; }
"$root/scripts/install-deps.sh" >&2

version=$(sed -n 's/^project(k7r-updater VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { say "no project version found in CMakeLists.txt"; exit 1; }
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=k7r-updater_${version}_${arch}.deb

work=$(mktemp -d "${TMPDIR:-/tmp}/k7r-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/k7r-updater-$version
mkdir -p "$src" "$out"
out=$(cd "$out" && pwd)
log=$out/k7r-updater_${version}_${arch}.build.log

# The package's time: the last commit's. debian/changelog carries it, dpkg-buildpackage
# exports it as SOURCE_DATE_EPOCH and dpkg-deb clamps every newer file time to it; the copied
# files get it too, so no file time depends on when the checkout was made.
epoch=$(git -C "$root" log -1 --format=%ct)

# The files git knows or would add (tracked and untracked, not ignored), as they are now.
say "copying the checkout into $src"
git -C "$root" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [[ -e $root/$f || -L $root/$f ]] && printf '%s\0' "$f"; done |
  tar -C "$root" --null -T - --mtime="@$epoch" -cf - | tar -C "$src" -xf -

# The version comes from the one place the program's comes from.
commit=$(git -C "$root" rev-parse --short=12 HEAD)
changes=""
[[ -z $(git -C "$root" status --porcelain) ]] || changes=" with uncommitted changes"
maintainer=$(sed -n 's/^Maintainer: //p' "$src/debian/control")
date=$(LC_ALL=C date -u -R -d "@$epoch")
cat >"$src/debian/changelog" <<EOF
k7r-updater ($version) unstable; urgency=medium

  * $K7R_PRODUCT_NAME $version, built from commit $commit$changes.

 -- $maintainer  $date
EOF

say "installing the pages' npm packages"
(cd "$src/ui" && npm ci --no-audit --no-fund --loglevel=error --prefer-offline) >&2

say "building $deb (log: $log)"
if ! (cd "$src" && K7R_FIRMWARE_IMAGE=$firmware \
        dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  say "the build failed; the whole log is $log"
  exit 1
fi

# The debug symbols (.ddeb) go beside the package; the .changes and .buildinfo stay behind.
for f in "$work"/*.deb "$work"/*.ddeb; do
  [[ -e $f ]] && mv -f "$f" "$out/"
done
[[ -f $out/$deb ]] || { say "dpkg-buildpackage wrote no $deb"; exit 1; }
echo "$out/$deb"
