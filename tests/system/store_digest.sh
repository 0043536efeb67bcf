# shellcheck shell=sh disable=SC3043
# (SC3043: busybox sh, which runs this, has local.)
# The digest of a recovered record store, as the replay guest reports it
# after the mount; sourced by the system-test image's /init (busybox sh).
# It covers what the tool's behaviour depends on: the store's directory and
# everything in it, and the room left on its file system.

# store_digest MOUNT STORE: sets digest to the hashes (hexadecimal, one
# after the other) of a listing, in /tmp/listing, and of each regular file
# in the store's directory, in name order (the lock and temporary files
# too). The listing holds the mount's type and options (from /proc/mounts),
# the file system's counts of blocks and inodes (total, free, free to
# users), and the name and type of each entry of the store, or that there
# is no store. A file's contents give its size. The modes, links and times
# of the entries are left out (the tool sets a file's mode when it makes
# it, and never links), and so is the directory's own size (it may grow
# with entries and not shrink, which the tool cannot see). A store that
# holds other than regular files (not one the tool makes) is listed whole:
# every entry under it by name, type, mode, links and size, and the hash
# of every regular file. When any of it cannot be read, digest is "none"
# and the state is always checked. Each process costs the emulated guest
# about 15 ms: for a store of regular files it runs two.
store_digest() {
  local mount="$1" store="$2" entry dir options sum plain=1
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
      if [ -L "$store" ] || { [ -e "$store" ] && [ ! -d "$store" ]; }; then
        echo "store not a directory" && set --
      elif [ ! -e "$store" ]; then
        echo "no store"
      elif [ -n "$plain" ]; then
        for entry in "$@"; do
          echo "regular file $entry"
        done
      else
        stat -c '%N %F %a %h' "$store" &&
          find "$store" -mindepth 1 -exec stat -c '%N %F %a %h %s' {} + \
            >/tmp/entries &&
          find "$store" -type f -exec sha256sum {} + >>/tmp/entries &&
          sort /tmp/entries && set --
      fi
  } >/tmp/listing && sha256sum /tmp/listing "$@" >/tmp/sums; then
    digest=
    while read -r sum _; do
      digest=$digest$sum
    done </tmp/sums
    return 0
  fi
  # shellcheck disable=SC2034 # digest is the result, read by the caller
  digest=none
}
