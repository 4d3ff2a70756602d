#!/usr/bin/env bash
# Every long option that a program's --help lists is described in its manual page, so the two
# cannot drift apart. Usage: man_pages_cover_help.sh PROGRAM MAN_PAGE [PROGRAM MAN_PAGE...]
set -euo pipefail
missing=0
while [ $# -ge 2 ]; do
  program=$1 page=$2
  shift 2
  # roff writes a hyphen as \-
  text=$(sed 's/\\-/-/g' "$page")
  options=$(QT_QPA_PLATFORM=offscreen "$program" --help | grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u)
  [ -n "$options" ] || { echo "$program --help lists no long option" >&2; exit 1; }
  for option in $options; do
    if ! grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|\$)" <<<"$text"; then
      echo "$(basename "$page"): $option is in $(basename "$program") --help but not described" >&2
      missing=1
    fi
  done
done
exit $missing
