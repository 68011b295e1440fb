#!/usr/bin/env bash
# The Debian package end to end: builds it twice with scripts/package.sh (the two .deb files
# must be identical) and once as a release with an image (which must carry the image's digest,
# and the digest accept it), checks its file list, description, desktop entry, AppStream
# metainfo and lintian's verdict, then installs it with apt-get, runs the installed programs from the
# PATH (k7r-flash on the emulated speaker, k7r-updater under Xvfb up to the splash
# hand-over), purges it and checks that nothing it installed is left.
#
#   package_test.sh [--build-only | --built] EMULATED_SPEAKER_LIB [WORK_DIR]
#
#   --build-only  only the three builds, into WORK_DIR (CI runs them while other tests run)
#   --built       the checks, on the builds that --build-only left in WORK_DIR
#
# Installing needs root. It is skipped for a non-root user, and outside CI when k7r-updater
# is installed already (the test would replace and purge the user's copy).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mode=all
case ${1:-} in
  --build-only) mode=build; shift ;;
  --built) mode=check; shift ;;
esac
emulator=$(realpath -e "${1:?usage: package_test.sh [--build-only | --built] EMULATED_SPEAKER_LIB [WORK_DIR]}") || exit 2
work=${2:-$root/build/package-test}
if [[ $mode == check ]]; then
  [[ -f $work/builds.done ]] || { echo "no builds in $work: run package_test.sh --build-only first" >&2; exit 2; }
else
  rm -rf "$work" && mkdir -p "$work"
fi
work=$(cd "$work" && pwd)

source "$root/tests/packaging/checks.sh"
seconds() { echo $((SECONDS - $1)); }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# ---- Two builds of the same tree, and a release ----
# The first build and the release go through a compiler cache of this test's own (empty at
# the start), so the release compiles only what the image changes; the second build goes
# through the same cache but never takes a result from it (CCACHE_RECACHE), so it compiles
# everything itself with the same command lines (the cache gives the compiler paths relative
# to its base folder, which end up in the debugging data and so in the build id). The two
# compared byte for byte are therefore two real compilations in two scratch directories: a
# cached object can never make them equal.
build_package() {  # build_package NAME [package.sh argument...]: NAME.deb (path), .err, .seconds
  local name=$1 t=$SECONDS path status=0
  shift
  path=$("$root/scripts/package.sh" "$@" --out "$work/$name" 2>"$work/$name.err") || status=$?
  echo "$path" >"$work/$name.deb"
  echo $((SECONDS - t)) >"$work/$name.seconds"
  return $status
}
build_packages() {
  local status=0
  export CCACHE_DIR=$work/ccache CCACHE_BASEDIR=${TMPDIR:-/tmp}
  export CCACHE_SLOPPINESS=pch_defines,time_macros
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  (
    built=0
    build_package one || built=1
    # The release: its image travels with its SHA-256 digest, which accepts exactly that image.
    head -c 70000 /dev/urandom >"$work/maker.bin"
    ccache --zero-stats >/dev/null
    build_package release --firmware "$work/maker.bin" || built=1
    ccache --print-stats >"$work/release.ccache"
    exit $built
  ) || status=1
  (
    export CCACHE_RECACHE=1
    build_package two
  ) || status=1
  unset CCACHE_DIR CCACHE_BASEDIR CCACHE_SLOPPINESS CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
  touch "$work/builds.done"
  return $status
}
if [[ $mode == build ]]; then
  build_packages
  exit
elif [[ $mode == all ]]; then
  build_packages
fi

deb=$(cat "$work/one.deb")
build_time=$(cat "$work/one.seconds")
[[ -f $deb ]] || cat "$work/one.err"
check "scripts/package.sh builds the package and prints its path" test -f "$deb"
[[ -f $deb ]] || finish
name=$(basename "$deb")

deb2=$(cat "$work/two.deb")
rebuild_time=$(cat "$work/two.seconds")
[[ -f $deb2 ]] || cat "$work/two.err"
same_package() {
  cmp "$deb" "$deb2" && return
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$deb2")
  diff <(dpkg-deb -I "$deb" md5sums) <(dpkg-deb -I "$deb2" md5sums)
  return 1
}
check "a second build gives the same $name, byte for byte" same_package

# ---- A release with the maker's image ----
release=$(cat "$work/release.deb")
release_time=$(cat "$work/release.seconds")
release_hits=$(awk '$1 ~ /_cache_hit$/ { hits += $2 } $1 == "cache_miss" { misses = $2 }
  END { printf "%d of %d", hits, hits + misses }' "$work/release.ccache" 2>/dev/null)
[[ -f $release ]] || cat "$work/release.err"
release_root=$work/release/root
release_firmware=$release_root/usr/lib/$multiarch/k7r-updater/$(. "$root/app/program_facts.env" && echo "$K7R_FIRMWARE_RESOURCE")
carries_image_and_digest() {
  [[ -f $release ]] && dpkg-deb -x "$release" "$release_root" &&
    cmp "$work/maker.bin" "$release_firmware" &&
    test "$(cat "$release_firmware.sha256")" = \
      "$(sha256sum "$work/maker.bin" | cut -c1-64)  ${release_firmware##*/}"
}
check "a release carries the maker's image and its SHA-256 digest" carries_image_and_digest
digest_accepts_image() {
  LD_PRELOAD=$emulator K7R_EMU_IMAGE_OUT="$work/received.bin" K7R_EMU_TIMEOUT_SCALE=0.002 \
    "$release_root/usr/bin/k7r-flash" --sha256 "$(cut -c1-64 "$release_firmware.sha256")" \
    "$release_firmware" >/dev/null && cmp "$work/maker.bin" "$work/received.bin"
}
check "the release's digest accepts its image (its k7r-flash on the emulated speaker)" \
  digest_accepts_image
# A release writes no image without its digest: the installed image with one byte changed and
# its digest file removed is refused (status 2) and the speaker receives nothing.
no_digest_refused() {
  local damaged=$work/damaged/${release_firmware##*/} status=0
  mkdir -p "${damaged%/*}" && cp "$release_firmware" "$damaged" &&
    printf '\x5a' | dd of="$damaged" bs=1 seek=100 conv=notrunc status=none || return 1
  rm -f "$work/received-damaged.bin"
  LD_PRELOAD=$emulator K7R_EMU_IMAGE_OUT="$work/received-damaged.bin" K7R_EMU_TIMEOUT_SCALE=0.002 \
    "$release_root/usr/bin/k7r-flash" "$damaged" >/dev/null 2>"$work/damaged.err" || status=$?
  ((status == 2)) && grep -q 'its digest file is missing' "$work/damaged.err" &&
    [[ ! -e $work/received-damaged.bin ]]
}
check "the release's k7r-flash refuses an image whose digest file is missing" no_digest_refused

# ---- What the package holds ----
dpkg-deb -c "$deb" >"$work/contents"
# Every entry that is not a directory, as "path" or "path -> target"; then the directories.
sed -n 's#^[^d][^ ]* \+[^ ]\+ \+[0-9]\+ [^ ]\+ [^ ]\+ \./#/#p' "$work/contents" | sort >"$work/files"
sed -n 's#^d[^ ]* .* \./\(.*\)/$#/\1#p' "$work/contents" | sort >"$work/dirs"
sort >"$work/files.expected" <<EOF
/usr/bin/k7r-flash
/usr/bin/k7r-updater -> ../lib/$multiarch/k7r-updater/k7r-updater
/usr/lib/$multiarch/k7r-updater/k7r-updater
/usr/lib/udev/rules.d/60-k7r-updater.rules
/usr/share/applications/com.velmaudio.k7r-updater.desktop
/usr/share/doc/k7r-updater/README.Debian
/usr/share/doc/k7r-updater/changelog.gz
/usr/share/doc/k7r-updater/copyright
/usr/share/icons/hicolor/128x128/apps/k7r-updater.png
/usr/share/icons/hicolor/256x256/apps/k7r-updater.png
/usr/share/icons/hicolor/48x48/apps/k7r-updater.png
/usr/share/icons/hicolor/scalable/apps/k7r-updater.svg
/usr/share/lintian/overrides/k7r-updater
/usr/share/man/man1/k7r-flash.1.gz
/usr/share/man/man1/k7r-updater.1.gz
/usr/share/metainfo/com.velmaudio.k7r-updater.metainfo.xml
EOF
# Exactly these: no emulated speaker, no test file, no demo firmware image.
check "the package holds exactly the expected files" diff "$work/files.expected" "$work/files"
firmware_dir=/usr/lib/$multiarch/k7r-updater/resources/firmware
firmware_dir_empty() {
  grep -qx "$firmware_dir" "$work/dirs" && ! grep "^$firmware_dir/" "$work/files" "$work/dirs"
}
check "the firmware directory is there, empty" firmware_dir_empty

dpkg-deb -f "$deb" Description >"$work/description"
check "the description says where the firmware image goes" \
  grep -qxF " $firmware_dir/." "$work/description"

dpkg-deb -x "$deb" "$work/root"
check "desktop entry valid (desktop-file-validate)" \
  desktop-file-validate "$work/root/usr/share/applications/com.velmaudio.k7r-updater.desktop"
# The component id is the program's identifier (its windows' WM_CLASS, matched by desktops
# against the desktop entry's name); its hyphen is only discouraged, so that hint is pedantic.
check "AppStream metainfo valid (appstreamcli validate --strict)" \
  appstreamcli validate --no-net --strict --override=cid-contains-hyphen=pedantic \
  "$work/root/usr/share/metainfo/com.velmaudio.k7r-updater.metainfo.xml"
check "the metainfo offers the program for the speaker's USB id" \
  grep -qF '<modalias>usb:v0416p3F00*</modalias>' \
  "$work/root/usr/share/metainfo/com.velmaudio.k7r-updater.metainfo.xml"
# Each screenshot the metainfo names is one of the committed screens, at the window's size.
screenshots_committed() {
  local url file size count=0
  for url in $(sed -n 's#.*<image[^>]*>\(https://[^<]*\)</image>.*#\1#p' \
                 "$root/packaging/linux/com.velmaudio.k7r-updater.metainfo.xml"); do
    file=$root/packaging/linux/screenshots/${url##*/}
    size=$(od -An -tu1 -j16 -N8 "$file" | awk '{ print ($3 * 256 + $4) "x" ($7 * 256 + $8) }')
    echo "$url: $size"
    [[ $size == 800x500 ]] || return 1  # the main window's size, written out as a check
    count=$((count + 1))
  done
  ((count > 0))
}
check "the metainfo's screenshots are committed screens of 800 x 500" screenshots_committed

t=$SECONDS
lintian --fail-on error,warning --display-info --show-overrides "$deb" >"$work/lintian.txt" 2>&1
lintian_status=$?
lintian_time=$(seconds "$t")
check "lintian: no error, no warning left without an override" test $lintian_status -eq 0
grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/  lintian: /'

# ---- Installed on this machine ----
installed=$(dpkg-query -W -f='${db:Status-Status}' k7r-updater 2>/dev/null)
if [[ $(id -u) -ne 0 ]]; then
  echo "note: not root, installing the package skipped"
  finish
elif [[ $installed == installed && -z ${CI:-} ]]; then
  echo "note: k7r-updater is installed on this machine; installing the package skipped"
  finish
fi

# What the package would create: every path that is not there yet must be gone after purge.
: >"$work/new-paths"
while read -r path; do
  path=${path%% -> *}
  [[ -e $path || -L $path ]] || echo "$path" >>"$work/new-paths"
done < <(cat "$work/files" "$work/dirs")

t=$SECONDS
check "apt-get install ./$name" \
  env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb"
install_time=$(seconds "$t")

check "k7r-updater and k7r-flash on the PATH" \
  test "$(command -v k7r-updater) $(command -v k7r-flash)" = "/usr/bin/k7r-updater /usr/bin/k7r-flash"
check "k7r-flash --help" sh -c 'k7r-flash --help | grep -q "^Exit status: 0"'
check "man k7r-flash finds the manual page" test "$(man -w k7r-flash)" = /usr/share/man/man1/k7r-flash.1.gz
check "k7r-flash --list on the emulated speaker" \
  sh -c 'out=$(LD_PRELOAD="$1" k7r-flash --list) && echo "$out" && test "$out" = "0416:3f00  K7R ISP"' \
  _ "$emulator"

# The installed program under its own X server, until the splash window hands over.
source "$root/scripts/desktop/xvfb.sh"
splash_handover() {
  local out=$work/k7r-updater.out program
  start_xvfb "$work" || return 1
  mkdir -p "$work/home"
  env -i PATH="$PATH" HOME="$work/home" DISPLAY="$XVFB_DISPLAY" \
    XDG_RUNTIME_DIR="$work/home" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    GSETTINGS_BACKEND=memory WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    k7r-updater >"$out" 2>&1 &
  program=$!
  local seen=1
  for _ in $(seq 600); do
    grep -q '^Closing splashscreen and showing main window$' "$out" && { seen=0; break; }
    kill -0 $program 2>/dev/null || break
    sleep 0.1
  done
  kill $program 2>/dev/null; wait $program 2>/dev/null
  kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null
  cat "$out"
  return $seen
}
t=$SECONDS
check "the installed k7r-updater starts and hands over from the splash window" splash_handover
start_time=$(seconds "$t")

check "apt-get purge k7r-updater" \
  env DEBIAN_FRONTEND=noninteractive apt-get purge -y k7r-updater
left_behind() {
  local left=0 path
  while read -r path; do
    if [[ -e $path || -L $path ]]; then echo "left: $path"; left=1; fi
  done <"$work/new-paths"
  return $left
}
check "nothing the package installed is left" left_behind

echo "times (s): build $build_time, second build $rebuild_time," \
  "release build $release_time (compiler cache hits: $release_hits)," \
  "lintian $lintian_time," \
  "install $install_time, start to hand-over $start_time, whole test $SECONDS"
finish
