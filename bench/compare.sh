#!/usr/bin/env bash
# Batch throughput of tessavo-convert against ImageMagick 6, libvips (one process, and two
# at a time as a user with two cores would run it) and Pillow doing the same work.
#
#   bench/compare.sh [CORPUS] [RUNS]        (WORKLOADS="W6 W7" runs only those; TOOLS="tessavo"
#   only ours; TESSAVO_CONVERT=other/tessavo-convert times another build)
#
# CORPUS has photos/, icons/, svgs/ and modern/ (build one with the shared make-corpus.sh; never
# commit it). Each tool converts each workload RUNS times into a fresh folder; the table
# gives the median wall time, CPU time (user + system), peak memory and output size, and
# the fastest other tool's wall time and the cheapest one's CPU time against ours. `floor` is one thread decoding every source
# and encoding every output and nothing else.
#
# Workloads:
#   W1 photos -> ICO, fitted in 256x256 (Lanczos), sizes 16..256
#   W2 icons  -> PNG fitted in 64x64
#   W3 photos -> WebP quality 92 fitted in 1024x1024
#   W4 photos -> JPG quality 92 fitted in 1024x1024, optimised Huffman coding
#   W5 SVG icons -> PNG at their own size
#   W6 HEIC  -> JPG quality 92 fitted in 1024x1024   (modern/*.heic: photos by heif-enc)
#   W7 AVIF  -> JPG quality 92 fitted in 1024x1024   (modern/*.avif: photos by avifenc)
#   W8 JXL   -> JPG quality 92 fitted in 1024x1024   (modern/*.jxl: photos by cjxl)
#   W9 photos -> AVIF quality 92 fitted in 1024x1024
#   W10 photos -> PNG fitted in 1024x1024
#   W11 photos -> TIFF fitted in 1024x1024 (the peers with Deflate and the horizontal predictor)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
corpus=${1:-$root/bench/corpus}
runs=${2:-3}
ours=${TESSAVO_CONVERT:-$root/build/tessavo-convert}  # another build, for before/after tables
floor_bin=$root/build/floor
for tool in "$ours" "$floor_bin" /usr/bin/mogrify /usr/bin/vipsthumbnail /usr/bin/time /usr/bin/python3; do
  [ -x "$tool" ] || { echo "missing $tool (build the project; apt install imagemagick libvips-tools time python3-pil)"; exit 1; }
done
pillow="/usr/bin/python3 $here/pillow_convert.py"
# Two vipsthumbnail processes at once, half of the files each: both cores busy, and no more
# process starts than that (each costs libvips a fifth of a second of CPU).
vips2() {
  local half=$((($(find "$corpus/$1" -maxdepth 1 -type f | wc -l) + 1) / 2))
  echo "find '$corpus/$1' -maxdepth 1 -type f -print0 | xargs -0 -P2 -n$half vipsthumbnail --size '$2' -o '$3'"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One folder per modern kind (links into the corpus): a folder of x.heic, x.avif and x.jxl
# would give three sources for each output name.
for kind in heic avif jxl; do
  mkdir -p "$work/$kind"
  for f in "$corpus"/modern/*.$kind; do [ -e "$f" ] && ln -s "$f" "$work/$kind/"; done
done
ladder=16,24,32,48,64,96,128,256

# command TOOL WORKLOAD OUT: prints the shell command for one tool and workload, or nothing.
command_for() {
  local tool=$1 w=$2 out=$3
  case $tool:$w in
    tessavo:W1) echo "$ours '$corpus/photos' -o '$out' -f ico -s 256x256" ;;
    tessavo:W2) echo "$ours '$corpus/icons' -o '$out' -f png -s 64x64" ;;
    tessavo:W3) echo "$ours '$corpus/photos' -o '$out' -f webp -q 92 -s 1024x1024" ;;
    tessavo:W4) echo "$ours '$corpus/photos' -o '$out' -f jpg -q 92 -s 1024x1024" ;;
    tessavo:W5) echo "$ours '$corpus/svgs' -o '$out' -f png" ;;  # without -s, a vector keeps its own size
    tessavo:W6) echo "$ours '$work/heic' -o '$out' -f jpg -q 92 -s 1024x1024" ;;
    tessavo:W7) echo "$ours '$work/avif' -o '$out' -f jpg -q 92 -s 1024x1024" ;;
    tessavo:W8) echo "$ours '$work/jxl' -o '$out' -f jpg -q 92 -s 1024x1024" ;;
    tessavo:W9) echo "$ours '$corpus/photos' -o '$out' -f avif -q 92 -s 1024x1024" ;;
    tessavo:W10) echo "$ours '$corpus/photos' -o '$out' -f png -s 1024x1024" ;;
    tessavo:W11) echo "$ours '$corpus/photos' -o '$out' -f tiff -s 1024x1024" ;;
    # ImageMagick: one mogrify process per workload; '>' only shrinks, like the fit rule.
    imagemagick:W1) echo "mogrify -path '$out' -format ico -filter Lanczos -resize '256x256>' -define icon:auto-resize=$ladder '$corpus'/photos/*" ;;
    imagemagick:W2) echo "mogrify -path '$out' -format png -filter Lanczos -resize '64x64>' '$corpus'/icons/*" ;;
    imagemagick:W3) echo "mogrify -path '$out' -format webp -filter Lanczos -resize '1024x1024>' -quality 92 '$corpus'/photos/*" ;;
    imagemagick:W4) echo "mogrify -path '$out' -format jpg -filter Lanczos -resize '1024x1024>' -quality 92 -define jpeg:optimize-coding=true '$corpus'/photos/*" ;;
    imagemagick:W5) echo "mogrify -path '$out' -format png '$corpus'/svgs/*" ;;
    imagemagick:W6) echo "mogrify -path '$out' -format jpg -filter Lanczos -resize '1024x1024>' -quality 92 -define jpeg:optimize-coding=true '$corpus'/modern/*.heic" ;;
    imagemagick:W7) echo "mogrify -path '$out' -format jpg -filter Lanczos -resize '1024x1024>' -quality 92 -define jpeg:optimize-coding=true '$corpus'/modern/*.avif" ;;
    # ImageMagick 6 in Debian 12 has no JPEG XL coder: no W8.
    imagemagick:W9) echo "mogrify -path '$out' -format avif -filter Lanczos -resize '1024x1024>' -quality 92 '$corpus'/photos/*" ;;
    imagemagick:W10) echo "mogrify -path '$out' -format png -filter Lanczos -resize '1024x1024>' '$corpus'/photos/*" ;;
    imagemagick:W11) echo "mogrify -path '$out' -format tiff -filter Lanczos -resize '1024x1024>' -compress zip -define tiff:predictor=2 '$corpus'/photos/*" ;;
    # libvips: vipsthumbnail shrinks on load and resamples with Lanczos-3; it writes no ICO.
    vips:W2) echo "vipsthumbnail '$corpus'/icons/* --size '64x64>' -o '$out/%s.png'" ;;
    vips:W3) echo "vipsthumbnail '$corpus'/photos/* --size '1024x1024>' -o '$out/%s.webp[Q=92]'" ;;
    vips:W4) echo "vipsthumbnail '$corpus'/photos/* --size '1024x1024>' -o '$out/%s.jpg[Q=92,optimize_coding]'" ;;
    vips:W5) echo "vipsthumbnail '$corpus'/svgs/* --size '65535x65535>' -o '$out/%s.png'" ;;
    vips:W6) echo "vipsthumbnail '$corpus'/modern/*.heic --size '1024x1024>' -o '$out/%s.jpg[Q=92,optimize_coding]'" ;;
    vips:W7) echo "vipsthumbnail '$corpus'/modern/*.avif --size '1024x1024>' -o '$out/%s.jpg[Q=92,optimize_coding]'" ;;
    vips:W8) echo "vipsthumbnail '$corpus'/modern/*.jxl --size '1024x1024>' -o '$out/%s.jpg[Q=92,optimize_coding]'" ;;
    vips:W9) echo "vipsthumbnail '$corpus'/photos/* --size '1024x1024>' -o '$out/%s.avif[Q=92]'" ;;
    vips:W10) echo "vipsthumbnail '$corpus'/photos/* --size '1024x1024>' -o '$out/%s.png'" ;;
    vips:W11) echo "vipsthumbnail '$corpus'/photos/* --size '1024x1024>' -o '$out/%s.tiff[compression=deflate,predictor=horizontal]'" ;;
    vips2:W2) vips2 icons '64x64>' "$out/%s.png" ;;
    vips2:W3) vips2 photos '1024x1024>' "$out/%s.webp[Q=92]" ;;
    vips2:W4) vips2 photos '1024x1024>' "$out/%s.jpg[Q=92,optimize_coding]" ;;
    vips2:W5) vips2 svgs '65535x65535>' "$out/%s.png" ;;
    vips2:W10) vips2 photos '1024x1024>' "$out/%s.png" ;;
    vips2:W11) vips2 photos '1024x1024>' "$out/%s.tiff[compression=deflate,predictor=horizontal]" ;;
    # Pillow: draft (JPEG shrink on load) + Lanczos, one process; it reads no SVG.
    pillow:W1) echo "$pillow '$corpus/photos' '$out' ico 256x256" ;;
    pillow:W2) echo "$pillow '$corpus/icons' '$out' png 64x64" ;;
    pillow:W3) echo "$pillow '$corpus/photos' '$out' webp 1024x1024 92" ;;
    pillow:W4) echo "$pillow '$corpus/photos' '$out' jpg 1024x1024 92" ;;
    pillow:W10) echo "$pillow '$corpus/photos' '$out' png 1024x1024" ;;
    pillow:W11) echo "$pillow '$corpus/photos' '$out' tiff 1024x1024" ;;
  esac
}

# measure CMD: runs it RUNS times; prints "wall cpu peak_kib out_kib outputs" of the median run.
measure() {
  local cmd=$1 i
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    /usr/bin/time -f '%e %U %S %M' -o "$work/t" bash -c "${cmd//\$OUT/$work/out}" >/dev/null 2>&1 || true
    read -r wall user sys peak < <(tail -n 1 "$work/t")  # after any "exited with non-zero status"
    echo "$wall $(echo "$user + $sys" | bc) $peak $(du -sk "$work/out" | cut -f1) $(find "$work/out" -type f | wc -l)"
  done | sort -n | sed -n "$(((runs + 1) / 2))p"
}

declare -A floor_args=([W1]="photos ICO 256x256" [W2]="icons PNG 64x64" [W3]="photos WebP 1024x1024"
                       [W4]="photos JPG 1024x1024" [W5]="svgs PNG 65535x65535"
                       [W6]="$work/heic JPG 1024x1024" [W7]="$work/avif JPG 1024x1024"
                       [W8]="$work/jxl JPG 1024x1024" [W9]="photos AVIF 1024x1024"
                       [W10]="photos PNG 1024x1024" [W11]="photos TIFF 1024x1024")
# source_dir NAME: a corpus folder, or one of the folders made above.
source_dir() { case $1 in /*) echo "$1" ;; *) echo "$corpus/$1" ;; esac; }
workloads=${WORKLOADS:-"W1 W2 W3 W4 W5 W6 W7 W8 W9"}
declare -A sources=()
for w in $workloads; do
  set -- ${floor_args[$w]}
  sources[$w]=$(find -L "$(source_dir "$1")" -maxdepth 1 -type f | wc -l)
done
printf '%-4s %-12s %8s %8s %10s %10s %9s %8s\n' work tool wall_s cpu_s peak_MiB out_MiB files ratio
for w in $workloads; do
  declare -A wall=() cpu_of=()
  for tool in ${TOOLS:-tessavo imagemagick vips vips2 pillow}; do
    cmd=$(command_for $tool $w '$OUT')
    if [ -z "$cmd" ]; then printf '%-4s %-12s %8s\n' $w $tool n/a; continue; fi
    read -r t cpu peak size outputs < <(measure "$cmd")
    # A tool that stops early (ImageMagick gives up on the first SVG it cannot draw) did
    # not do the same work: its time is shown but not compared.
    files="$outputs/${sources[$w]}"
    if ((outputs >= sources[$w])) || [ $tool = tessavo ]; then wall[$tool]=$t cpu_of[$tool]=$cpu; else files="$files!"; fi
    printf '%-4s %-12s %8.2f %8.2f %10.1f %10.1f %9s\n' $w $tool "$t" "$cpu" "$(echo "$peak / 1024" | bc -l)" "$(echo "$size / 1024" | bc -l)" "$files"
  done
  best="" cheapest=""
  for tool in imagemagick vips vips2 pillow; do
    [ -n "${wall[$tool]:-}" ] || continue
    if [ -z "$best" ] || (($(echo "${wall[$tool]} < $best" | bc))); then best=${wall[$tool]}; fi
    if [ -z "$cheapest" ] || (($(echo "${cpu_of[$tool]} < $cheapest" | bc))); then cheapest=${cpu_of[$tool]}; fi
  done
  set -- ${floor_args[$w]}
  read -r _ _ _ _ _ floor_total < <("$floor_bin" "$(source_dir "$1")" "$2" "$3" 2>/dev/null)
  printf '%-4s %-12s %8.2f\n' $w floor "$floor_total"
  printf '%-4s %-12s %8s %8s %10s %10s %9s %7.2fx\n' $w "ours/floor" "" "" "" "" "" "$(echo "${wall[tessavo]} / $floor_total" | bc -l)"
  [ -n "$best" ] && printf '%-4s %-12s %8.2fx %7.2fx\n' $w "peers/ours" "$(echo "$best / ${wall[tessavo]}" | bc -l)" "$(echo "$cheapest / ${cpu_of[tessavo]}" | bc -l)"
  unset wall cpu_of
done
