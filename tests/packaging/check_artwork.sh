#!/bin/sh
# Checks the committed artwork against what the pages and the executable expect.
#
#   check_artwork.sh pictures <repo-root>   page pictures in ui/public/images
#   check_artwork.sh icons <repo-root>      application icon files
#
# File headers are read with od, so the main checks need no image library.
# With ImageMagick present it also compares pixels: each @2x picture shows
# the same as its 1x file, and the raw window icon matches the 256 px PNG.
set -u

what=$1
root=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
have_magick() { command -v convert >/dev/null && command -v compare >/dev/null; }

# Unsigned big-endian / little-endian integers at a byte offset.
be32() { od -An -tu1 -j"$2" -N4 "$1" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }
le16() { od -An -tu1 -j"$2" -N2 "$1" | awk '{ print $2 * 256 + $1 }'; }
u8() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }

# png FILE WIDTH HEIGHT COLOUR-TYPE  (2: RGB, 6: RGBA; always 8 bits per channel)
png() {
    [ -f "$1" ] || { fail "$1 is missing"; return; }
    [ "$(od -An -c -j1 -N3 "$1" | tr -d ' ')" = PNG ] || { fail "$1 is not a PNG file"; return; }
    got="$(be32 "$1" 16)x$(be32 "$1" 20) depth $(u8 "$1" 24) type $(u8 "$1" 25)"
    want="$2x$3 depth 8 type $4"
    [ "$got" = "$want" ] || fail "$1: $got, expected $want"
}

# same_picture ONE TWO: TWO scaled to half shows what ONE shows.
same_picture() {
    have_magick || return 0
    [ -f "$1" ] && [ -f "$2" ] || return 0
    geometry=$(identify -format '%wx%h!' "$1")
    rmse=$(convert "$2" -resize "$geometry" png:- | compare -metric RMSE "$1" png:- null: 2>&1 | sed 's/.*(\(.*\)).*/\1/')
    awk -v e="$rmse" 'BEGIN { exit !(e < 0.03) }' || fail "$2 does not show the same picture as $1 (RMSE $rmse)"
}

# svg FILE WIDTH HEIGHT COLOUR
svg() {
    [ -f "$1" ] || { fail "$1 is missing"; return; }
    root_tag=$(tr '\n' ' ' < "$1" | sed 's/.*<svg\([^>]*\)>.*/\1/')
    for attr in "width=\"$2\"" "height=\"$3\"" "viewBox=\"0 0 $2 $3\""; do
        case $root_tag in *"$attr"*) ;; *) fail "$1: root element lacks $attr" ;; esac
    done
    grep -qi "$4" "$1" || fail "$1 does not use the colour $4"
    # Nothing outside the file: no links to other files, pictures, fonts or styles.
    if grep -Eq 'href="[^#]|url\([^#)]|<image|@import|<script|<foreignObject' "$1"; then
        fail "$1 refers to something outside itself"
    fi
}

pictures() {
    img=$root/ui/public/images
    # 1x file, @2x file (the names the pages use, letter case included)
    while read -r one two; do
        case $one in *SMILEY*) w=284 h=284 type=6 ;; *) w=284 h=312 type=2 ;; esac
        png "$img/$one" $w $h $type
        png "$img/$two" $((w * 2)) $((h * 2)) $type
        same_picture "$img/$one" "$img/$two"
    done <<EOF
K7R_WELCOME.png K7R_WELCOME@2x.png
K7R_USB_C.png K7R_USB_C@2x.png
K7R_ENTER_FW_MODE.png K7R_ENTER_FW_MODE@2x.png
K7R_FW_MODE.png K7R_FW_MODE@2x.png
K7R_no_speaker.png K7R_NO_SPEAKER@2x.png
K7R_START_UPDATE.png K7R_START_UPDATE@2x.png
K7R_multiple_speakers.png K7R_MULTIPLE_SPEAKERS@2x.png
K7R_SMILEY_GOLD.png K7R_SMILEY_GOLD@2x.png
EOF
    svg "$img/VELMLogoWithText.svg" 205 40 '#C6C6C6'
    svg "$img/velm.svg" 23 28 '#C89E0E'
    svg "$img/Warning.svg" 230 204 '#C89E0E'
}

icons() {
    dir=$root/packaging/icons
    for size in 256 128 48 32 24; do
        png "$dir/k7r-updater-$size.png" "$size" "$size" 6
    done

    rgba=$dir/k7r-updater-256.rgba
    [ "$(wc -c < "$rgba")" -eq $((256 * 256 * 4)) ] || fail "$rgba is not 256 x 256 x 4 bytes"
    if have_magick; then
        convert "$dir/k7r-updater-256.png" -depth 8 RGBA:- | cmp -s - "$rgba" ||
            fail "$rgba is out of date: run packaging/icons/render.sh"
    fi

    # Icon directory: 4 entries of 256 (stored as 0), 48, 32 and 24 px, 1 plane, 32 bits.
    ico=$root/packaging/windows/k7r-updater.ico
    [ "$(le16 "$ico" 0) $(le16 "$ico" 2) $(le16 "$ico" 4)" = "0 1 4" ] ||
        fail "$ico: expected an icon file with 4 images"
    entries=""
    for i in 0 1 2 3; do
        at=$((6 + 16 * i))
        entries="$entries $(u8 "$ico" $at)x$(u8 "$ico" $((at + 1)))/$(le16 "$ico" $((at + 4)))/$(le16 "$ico" $((at + 6)))"
    done
    [ "$entries" = " 0x0/1/32 48x48/1/32 32x32/1/32 24x24/1/32" ] ||
        fail "$ico: images (size/planes/bits)$entries"
}

case $what in
    pictures) pictures ;;
    icons) icons ;;
    *) echo "usage: $0 pictures|icons REPO-ROOT" >&2; exit 2 ;;
esac
have_magick || echo "note: ImageMagick not found, pixel comparisons skipped"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "ok"
