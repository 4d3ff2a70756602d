#!/usr/bin/env bash
# What combining an icon from one picture per size costs against converting its largest
# picture alone: an ICNS from the 10 pictures of an .iconset (16 to 1024 pixels) against the
# 1024 picture converted to ICNS at 1024, and an ICO from 8 pictures (16 to 256) against the
# 256 picture converted to ICO. Each is run RUNS times; the median wall time is printed.
# Usage: bench/combine_icon.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-15}
convert=$(realpath "$build/tessavo-convert")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Photographic-looking pictures (noise over a gradient) so PNG decoding has real work.
make_picture() {  # side path
  convert -size "$1x$1" gradient:'#3060c0'-'#f0a020' \( -size "$1x$1" xc: +noise Random \
    -channel A -evaluate set 60% +channel \) -compose over -composite "$2"
}
mkdir -p "$work/app.iconset" "$work/ico"
for entry in 16x16:16 16x16@2x:32 32x32:32 32x32@2x:64 128x128:128 128x128@2x:256 \
             256x256:256 256x256@2x:512 512x512:512 512x512@2x:1024; do
  make_picture "${entry#*:}" "$work/app.iconset/icon_${entry%:*}.png"
done
for side in 16 24 32 48 64 96 128 256; do make_picture "$side" "$work/ico/s$side.png"; done

median() {  # command...
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

out=$work/out
mkdir -p "$out"
echo "ICNS, 10 pictures combined:        $(median "$convert" --combine -f icns "$work/app.iconset" -o "$out") ms"
echo "ICNS, the 1024 picture converted:  $(median "$convert" "$work/app.iconset/icon_512x512@2x.png" -f icns -s 1024x1024 -o "$out") ms"
echo "ICO, 8 pictures combined:          $(median "$convert" --combine -f ico "$work"/ico/s*.png -o "$out") ms"
echo "ICO, the 256 picture converted:    $(median "$convert" "$work/ico/s256.png" -f ico -o "$out") ms"
