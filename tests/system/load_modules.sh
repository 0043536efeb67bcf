# shellcheck shell=dash # busybox sh is an ash, as dash is
# Loading the kernel modules of the system-test image, and checking that
# the drivers it needs are there; sourced by its /init (busybox sh), which
# defines say(). SYSFS and PROCFS point elsewhere than /sys and /proc only
# in tests.

# load_modules ORDER DIR: insmod each file that ORDER lists (dependencies
# first; "name.ko", where name is the module's name) from DIR. A module that
# is already there (/sys/module/<name>: loaded, or built in) is not loaded
# again; one that insmod refuses and that is not there afterwards either is
# an error: "@@ error insmod FILE: what insmod said".
load_modules() {
  local order="$1" dir="$2" sys="${SYSFS:-/sys}" file name said
  while read -r file; do
    name=${file%.ko}
    [ -d "$sys/module/$name" ] && continue
    said=$(insmod "$dir/$file" 2>&1) && continue
    [ -d "$sys/module/$name" ] && continue
    say "error insmod $file: $said"
  done <"$order"
}

# check_drivers DRIVERS: each line "name how" (how the image builder found
# it: builtin, module, unchecked); says "@@ error driver NAME missing (HOW)"
# for each driver that the running kernel does not have.
check_drivers() {
  local sys="${SYSFS:-/sys}" proc="${PROCFS:-/proc}" name how
  while read -r name how; do
    case $name in
      virtio_mmio) [ -d "$sys/bus/platform/drivers/virtio-mmio" ] ;;
      virtio_blk) [ -d "$sys/bus/virtio/drivers/virtio_blk" ] ;;
      ext4 | f2fs) grep -qw "$name" "$proc/filesystems" ;;
      dm_mod) grep -qw device-mapper "$proc/misc" ;;
      dm_log_writes) dmsetup targets 2>/dev/null | grep -q '^log-writes ' ;;
      *) [ -d "$sys/module/$name" ] ;;
    esac || say "error driver $name missing ($how)"
  done <"$1"
}
