#!/bin/sh
# The converter's own processor time (not its helpers') for a batch of small JPEGs whose
# XMP declares many namespaces, each file its own: the XMP toolkit keeps every namespace
# it meets, so a process that parses such files slows down file after file.
#   bench/metadata_cpu.sh [CONVERTER] [FILES] [NAMESPACES]
set -eu
convert=${1:-build/tessavo-convert}
files=${2:-100}
namespaces=${3:-250}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" "$files" "$namespaces" <<'PY'
import io, sys
from PIL import Image
work, files, namespaces = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
base = io.BytesIO()
Image.new("RGB", (64, 64), (200, 120, 40)).save(base, "JPEG", quality=90)
base = base.getvalue()
for f in range(files):
    attrs = "".join(f' xmlns:n{f}x{i}="http://example.com/tessavo/file{f}/namespace{i}/" n{f}x{i}:p="v"'
                    for i in range(namespaces))
    packet = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>'
              '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
              'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
              f'rdf:about=""{attrs}/></rdf:RDF></x:xmpmeta><?xpacket end="w"?>').encode()
    data = b"http://ns.adobe.com/xap/1.0/\0" + packet
    segment = b"\xff\xe1" + (len(data) + 2).to_bytes(2, "big") + data
    open(f"{work}/f{f:03}.jpg", "wb").write(base[:2] + segment + base[2:])
PY
echo "$files files of $(stat -c %s "$work/f000.jpg") bytes, $namespaces namespaces each"
"$convert" "$work" -o "$work/out" -f jpg --keep-metadata --quiet -j 1 &
pid=$!
ticks=0
# The process's own user and system time, fields 14 and 15 of its stat (children apart).
while stat=$(cat /proc/$pid/stat 2>/dev/null); do
    ticks=$(echo "$stat" | sed 's/.*) //' | awk '{print $12 + $13}')
    sleep 0.05
done
wait $pid || true
echo "converter's own processor time: $(echo "$ticks $(getconf CLK_TCK)" | awk '{printf "%.2f s", $1 / $2}')"
