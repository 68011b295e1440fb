#!/usr/bin/env bash
# The Debian packages that tests/packaging/package.test.mjs checks, built with
# scripts/package.sh: the same tree twice, and once as a release with a generated image.
#
#   build_packages.sh WORK_DIR
#
# WORK_DIR (emptied first) gets, for each build NAME (one, two, release), NAME.deb (the path
# package.sh printed), NAME.err (its standard error), NAME.seconds and NAME/ (the package), the
# release's image maker.bin and its compiler cache's figures release.ccache, and builds.done
# once every build has ended. CI runs this while other tests run.
#
# The first build and the release go through a compiler cache of this build's own (empty at the
# start), so the release compiles only what the image changes; the second build goes through the
# same cache but never takes a result from it (CCACHE_RECACHE), so it compiles everything itself
# with the same command lines (the cache gives the compiler paths relative to its base folder,
# which end up in the debugging data and so in the build id). The two compared byte for byte are
# therefore two real compilations in two scratch directories: a cached object can never make
# them equal.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: build_packages.sh WORK_DIR}
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)

build_package() {  # build_package NAME [package.sh argument...]: NAME.deb (path), .err, .seconds
  local name=$1 t=$SECONDS path status=0
  shift
  path=$("$root/scripts/package.sh" "$@" --out "$work/$name" 2>"$work/$name.err") || status=$?
  echo "$path" >"$work/$name.deb"
  echo $((SECONDS - t)) >"$work/$name.seconds"
  return $status
}

status=0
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
touch "$work/builds.done"
exit $status
