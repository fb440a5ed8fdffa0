#!/bin/sh
# A stand-in for gsettings: keeps each schema key's printed value in a file under $FAKE_GSETTINGS_DIR and
# appends every command line to its "log". $FAKE_GSETTINGS_SLEEP delays every run.
[ -n "$FAKE_GSETTINGS_SLEEP" ] && sleep "$FAKE_GSETTINGS_SLEEP"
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
