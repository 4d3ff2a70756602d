#!/usr/bin/env bash
# What combining an icon from one picture per size costs against converting its largest
# picture alone: an ICNS from the 10 pictures of an .iconset (16 to 1024 pixels) against the
# 1024 picture converted to ICNS at 1024, and an ICO from 8 pictures (16 to 256) against the
# 256 picture converted to ICO. The two jobs of a pair take turns, RUNS times each, so that
# a machine busy with other work weighs on both alike; the median wall time and the median
# CPU time (user + system, the decode helpers' included) are printed. On a shared machine
# the CPU time is the figure to compare.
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

# Runs the two commands in turn, RUNS times each; prints one line per command.
pair() {  # label1 label2 -- command1... -- command2...
  local label=("$1" "$2") first=() second=()
  shift 3
  while [ "$1" != -- ]; do first+=("$1"); shift; done
  shift
  second=("$@")
  local wall=("" "") cpu=("" "")
  for _ in $(seq "$runs"); do
    for i in 0 1; do
      local start end usage
      start=$(date +%s%N)
      if [ "$i" = 0 ]; then
        usage=$( { TIMEFORMAT='%U %S'; time "${first[@]}" >/dev/null 2>&1; } 2>&1 )
      else
        usage=$( { TIMEFORMAT='%U %S'; time "${second[@]}" >/dev/null 2>&1; } 2>&1 )
      fi
      end=$(date +%s%N)
      wall[i]+="$(( (end - start) / 1000000 )) "
      cpu[i]+="$(awk '{printf "%d", ($1 + $2) * 1000}' <<<"$usage") "
    done
  done
  for i in 0 1; do
    printf '%-36s wall %5s ms   cpu %5s ms\n' "${label[i]}" "$(median ${wall[i]})" \
      "$(median ${cpu[i]})"
  done
}

median() {  # numbers...
  printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"
}

out=$work/out
mkdir -p "$out"
pair "ICNS, 10 pictures combined:" "ICNS, the 1024 picture converted:" -- \
  "$convert" --combine -f icns "$work/app.iconset" -o "$out" -- \
  "$convert" "$work/app.iconset/icon_512x512@2x.png" -f icns -s 1024x1024 -o "$out"
pair "ICO, 8 pictures combined:" "ICO, the 256 picture converted:" -- \
  "$convert" --combine -f ico "$work"/ico/s*.png -o "$out" -- \
  "$convert" "$work/ico/s256.png" -f ico -o "$out"
