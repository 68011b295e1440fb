#!/bin/sh
# Renders the application icon from k7r-updater.svg:
#
#   k7r-updater-{256,128,48,32,24}.png  the icon sizes (RGBA); 48, 128 and 256 are
#                                       also installed into the hicolor theme
#   k7r-updater-256.rgba                256 x 256 raw 8-bit RGBA, row by row, for the
#                                       native default window icon (the build turns
#                                       it into window_icon_rgba.hpp)
#   ../windows/k7r-updater.ico          the icon group of the Windows executable
#
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert. Run it after
# changing the drawing and commit what it writes.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
ico="$here/../windows/k7r-updater.ico"
png_opts="-strip -define png:exclude-chunks=date,time -define png:compression-level=9"

command -v rsvg-convert >/dev/null || { echo "render.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }
command -v convert >/dev/null || { echo "render.sh: convert not found (apt-get install imagemagick)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

for size in 256 128 48 32 24; do
    rsvg-convert --width "$size" --height "$size" "$here/k7r-updater.svg" -o "$work/raw.png"
    convert "$work/raw.png" $png_opts PNG32:"$here/k7r-updater-$size.png"
done

convert "$here/k7r-updater-256.png" -depth 8 RGBA:"$here/k7r-updater-256.rgba"

# Every entry 32-bit with alpha; the 256 entry is stored PNG-compressed.
convert "$here/k7r-updater-256.png" "$here/k7r-updater-48.png" \
        "$here/k7r-updater-32.png" "$here/k7r-updater-24.png" \
        "$ico"

for f in "$here"/k7r-updater-*.png "$here/k7r-updater-256.rgba" "$ico"; do
    printf '%-24s %7d bytes\n' "$(basename "$f")" "$(wc -c < "$f")"
done
