#!/usr/bin/env bash
# Rotates the log files of a service and keeps the last N of them.
set -euo pipefail

readonly LOG_DIR=${LOG_DIR:-/var/log/service}
KEEP=${1:-7}
declare -a removed=()

usage() {
  echo "usage: $(basename "$0") [count]" >&2
  exit 2
}

[[ $KEEP =~ ^[0-9]+$ ]] || usage

rotate() {
  local file=$1 n
  for ((n = KEEP - 1; n > 0; n--)); do
    if [ -f "$file.$n" ]; then
      mv -f "$file.$n" "$file.$((n + 1))"
    fi
  done
  [ -f "$file" ] && mv "$file" "$file.1"
  : > "$file"
}

for log in "$LOG_DIR"/*.log; do
  [ -e "$log" ] || continue
  rotate "$log"
  old="$log.$((KEEP + 1))"
  if [[ -f $old ]]; then
    rm -- "$old" && removed+=("$old")
  fi
done

case "${#removed[@]}" in
  0) echo "nothing removed" ;;
  1) echo "removed one file: ${removed[0]}" ;;
  *) printf 'removed %d files\n' "${#removed[@]}" ;;
esac

cat <<EOT | tee -a "$LOG_DIR/rotate.txt" >/dev/null
rotated at $(date '+%Y-%m-%d %H:%M:%S') keeping $KEEP
EOT
exit 0
