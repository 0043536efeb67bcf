# shellcheck shell=sh disable=SC3043
# (SC3043: busybox sh, which runs this, has local.)
# The digest of a recovered record store, as the replay guest reports it
# after the mount; sourced by the system-test image's /init (busybox sh).
# It covers what the tool's behaviour depends on: the store's directory and
# everything in it, and the room left on its file system.

# store_digest MOUNT STORE: sets digest to the hash of a listing (in
# /tmp/listing) of the mount's type and options (from /proc/mounts), the
# file system's counts of blocks and inodes (total, free, free to users),
# the store's directory and each entry in it (in name order, the lock and
# temporary files too) by name, type, mode and links, then the hash of each
# regular file's contents (which gives its size); a store that is not there
# is listed so. A directory's own size is left out: it may grow with
# entries and not shrink, which the tool cannot see.
# When any of it cannot be read, digest is "none" and the state is always
# checked. Each process costs the emulated guest about 10 ms: for a store of
# regular files alone it runs four.
store_digest() {
  local mount="$1" store="$2" entry dir options plain=1
  set --
  for entry in "$store"/* "$store"/.[!.]* "$store"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    set -- "$@" "$entry"
    if [ -L "$entry" ] || [ ! -f "$entry" ]; then
      plain=
    fi
  done
  if {
    while read -r _ dir options; do
      [ "$dir" = "$mount" ] && echo "mount $options"
    done <"${PROCFS:-/proc}/mounts"
    stat -f -c 'blocks %b %f %a inodes %c %d' "$mount" &&
      if [ ! -e "$store" ]; then
        echo "no store"
      elif [ -n "$plain" ]; then
        stat -c '%N %F %a %h' "$store" "$@" &&
          { [ $# -eq 0 ] || sha256sum "$@"; }
      else # not only regular files: every entry under it, sorted
        stat -c '%N %F %a %h' "$store" &&
          find "$store" -mindepth 1 -exec stat -c '%N %F %a %h' {} + \
            >/tmp/entries &&
          find "$store" -type f -exec sha256sum {} + >>/tmp/entries &&
          sort /tmp/entries
      fi
  } >/tmp/listing && sha256sum </tmp/listing >/tmp/digest &&
    read -r digest _ </tmp/digest; then
    return 0
  fi
  # shellcheck disable=SC2034 # digest is the result, read by the caller
  digest=none
}
