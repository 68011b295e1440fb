#!/bin/sh
# Renders the page pictures from the SVG drawings in this folder.
#
#   ui/art/render.sh [output-dir]        (default: ui/public/images)
#
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert. Each drawing is
# rendered twice from the same source: at its own size for the 1x file and at
# exactly twice that size for the @2x file, so both show the same picture.
#
# Drawings may use the shared parts of parts.svg as <use href="parts.svg#id"/>.
# librsvg resolves such a reference but not the gradients inside it, so the
# parts' <defs> are copied into the drawing before it is rendered.
set -eu

art=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$art/../public/images"}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

command -v rsvg-convert >/dev/null || { echo "render.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }
command -v convert >/dev/null || { echo "render.sh: convert not found (apt-get install imagemagick)" >&2; exit 1; }

# Photographs sit on the page grey and are stored as opaque RGB; the smiley
# keeps its transparency and is stored as RGBA (pictures.txt says which is which).
backdrop='#E6E6E6'
png_opts="-strip -define png:exclude-chunks=date,time -define png:compression-level=9"

expand_parts() {
    awk -v parts="$art/parts.svg" '
        BEGIN {
            while ((getline line < parts) > 0) {
                if (line ~ /<defs>/) copying = 1
                if (copying) defs = defs line "\n"
                if (line ~ /<\/defs>/) copying = 0
            }
        }
        { gsub(/parts\.svg#/, "#"); print }
        !done && /^<svg[ >]/ { printf "%s", defs; done = 1 }
    ' "$1"
}

# render DRAWING WIDTH HEIGHT opaque|clear OUTPUT
render() {
    expand_parts "$art/$1.svg" > "$work/$1.svg"
    rsvg-convert --width "$2" --height "$3" "$work/$1.svg" -o "$work/raw.png"
    if [ "$4" = opaque ]; then
        # No alpha channel at all: flatten onto the backdrop, write 8-bit RGB.
        convert "$work/raw.png" -background "$backdrop" -alpha remove -alpha off \
            $png_opts PNG24:"$5"
    else
        convert "$work/raw.png" $png_opts PNG32:"$5"
    fi
}

total=0
# The pictures to render: the drawings of pictures.txt (the committed SVG files need none).
while read -r drawing one two w h kind _colour; do
    case $drawing in '#'* | '' | -) continue ;; esac
    render "$drawing" "$w" "$h" "$kind" "$out/$one"
    render "$drawing" $((w * 2)) $((h * 2)) "$kind" "$out/$two"
    a=$(wc -c < "$out/$one"); b=$(wc -c < "$out/$two")
    total=$((total + a + b))
    printf '%-26s %7d bytes   %-30s %7d bytes\n' "$one" "$a" "$two" "$b"
done < "$art/pictures.txt"
printf 'all pictures: %d bytes\n' "$total"
