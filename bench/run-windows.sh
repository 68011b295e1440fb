#!/usr/bin/env bash
# Prints the Windows build's figures: the sizes of what ships (the program and hidapi.dll
# stripped, the signed web view loader as it comes) and the time from start to the main
# window shown, under Wine + a private Xvfb on the stand-in web view loader of the tests
# (median of 5 runs after a warm-up; Wine's own start-up is most of it).
#
#   bench/run-windows.sh [--runs N]
#
# A benchmark, not a test: it is not run by CI. Builds the windows-cross preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5
[[ ${1:-} == --runs ]] && runs=${2:?--runs needs N}
build=build/windows-cross

cmake --preset windows-cross >/dev/null
nice cmake --build --preset windows-cross -j2 --target k7r-updater k7r_hidapi k7r_webview2_standin >/dev/null

work=$(mktemp -d)
display_pid=
trap '[[ -n $display_pid ]] && kill $display_pid 2>/dev/null; rm -rf "$work"' EXIT

echo "== Windows build (commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- app shell ui || echo ', with local changes'))"
mkdir "$work/app"
x86_64-w64-mingw32-strip -o "$work/app/k7r-updater.exe" "$build/bin/k7r-updater.exe"
x86_64-w64-mingw32-strip -o "$work/app/hidapi.dll" "$build/bin/hidapi.dll"
printf '%-32s %9s bytes (stripped)\n' k7r-updater.exe "$(stat -c %s "$work/app/k7r-updater.exe")"
printf '%-32s %9s bytes (stripped)\n' hidapi.dll "$(stat -c %s "$work/app/hidapi.dll")"
printf '%-32s %9s bytes (signed, as shipped)\n' WebView2Loader.dll "$(stat -c %s "$build/bin/WebView2Loader.dll")"
cp "$build/webview2-standin/WebView2Loader.dll" "$work/app/"

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
display_pid=$!
read -r -t 10 display <&3
export DISPLAY=:$display
WINEPREFIX=$(sed -n "s/^export WINEPREFIX='\(.*\)'$/\1/p" "$build/wine-run.sh") /usr/lib/wine/wineserver -w

# The pages hand over at once; the time ends when the main window's view is made visible.
cat >"$work/script.txt" <<'SCRIPT'
index.html message {"id":1,"request":{"kind":"invoke","name":"close_splashscreen","args":{}}}
index.html wait 100
index.html close
SCRIPT
times=()
for ((i = 0; i <= runs; i++)); do
  rm -f "$work/log.txt"
  start=$(date +%s%N)
  K7R_WV2_SCRIPT="$work/script.txt" K7R_WV2_LOG="$work/log.txt" \
    "$build/wine-run.sh" "$work/app/k7r-updater.exe" >/dev/null 2>&1 &
  pid=$!
  until grep -qs '^visible index.html 1' "$work/log.txt"; do sleep 0.005; done
  shown=$(date +%s%N)
  wait $pid
  ((i == 0)) || times+=($(((shown - start) / 1000000)))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start to main window shown (Wine, stand-in loader): median ${sorted[$((${#sorted[@]} / 2))]} ms of ${#sorted[@]} runs (${sorted[*]})"
