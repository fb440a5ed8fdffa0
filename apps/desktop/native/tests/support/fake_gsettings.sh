#!/bin/sh
# A stand-in for gsettings: keeps each schema key's printed value in a file under $FAKE_GSETTINGS_DIR and
# appends every command line to its "log". With $FAKE_GSETTINGS_HOLD set, every run first waits until
# that file exists (at most 30 s), as a gsettings stuck on a slow settings daemon does.
if [ -n "$FAKE_GSETTINGS_HOLD" ]; then
  i=0
  while [ ! -e "$FAKE_GSETTINGS_HOLD" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
fi
dir="$FAKE_GSETTINGS_DIR"
printf '%s\n' "$*" >> "$dir/log"
name() { printf '%s' "$1" | tr '/:' '__'; }
case "$1" in
  get)
    file="$dir/$(name "$2")|$3"
    if [ -f "$file" ]; then cat "$file"
    elif [ "$3" = custom-keybindings ]; then echo "@as []"
    else echo "''"; fi ;;
  set) printf '%s\n' "$4" > "$dir/$(name "$2")|$3" ;;
  reset-recursively) rm -f "$dir/$(name "$2")|"* ;;
  writable) cat "$dir/writable" 2>/dev/null || echo true ;;
  *) echo "No such command: $1" >&2; exit 1 ;;
esac
