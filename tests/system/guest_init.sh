#!/bin/busybox sh
# shellcheck shell=dash # busybox sh is an ash, as dash is
# /init of the system-test image. Brings up the disks and file systems,
# then runs the job that the host wrote on the job disk (the virtio disk
# whose serial is "job"): shell assignments, read below. Everything the
# host parses goes to the console as lines that start with "@@ ", and the
# tool's own output goes to the console unchanged between them.
#
# Jobs:
#   prepare  mount the data disk, run RUNS, unmount cleanly, power off.
#   cycle    mount the data disk (after a power cut), CHECK it when asked,
#            then run RUNS until the host cuts the power.
#   log      put the data disk under a dm-log-writes target that logs to
#            the disk whose serial is "log", mount it, run RUNS with a
#            mark "acked" after each run that reported success, unmount,
#            remove the target, power off.
#   replay   for each line "check" that the host writes to the console:
#            forget the cached blocks of the data disk (which the host has
#            just rewritten with the next replayed state), mount it, report
#            the DIGEST of the store it recovered, then read one more line:
#            "check" to CHECK it, anything else ("unmount") to leave it
#            unchecked; unmount; "done" powers off. mount_states (its own
#            program, mount_states.cc) does all of it but the CHECK.
#
# RUNS is a list of words: "w:N" writes identity N (the variable ID_N holds
# its configuration string), "r:LIDS" deletes the record files of the
# comma-separated LIDs and reads, which restores them from the backup;
# "d:LIDS" only deletes them; "c:MAC" stores the Wi-Fi address MAC with
# close_record, through the NVRAM library alone.
# CHECK reads the store, prints backup.bin in hexadecimal, deletes the
# identity records, reads (restoring them from the backup), then writes
# identity NEXT and reads it back.
# DIGEST ("@@ digest HEX", or "@@ digest none" when it cannot be taken)
# covers what the tool's behaviour depends on: each entry of the store's
# directory by name and type, each file's contents (which fix its size),
# the mount's options and the file system's own counts of blocks and
# inodes; a store that holds other than regular files is listed whole,
# with modes, links and sizes (store_digest.h).
export PATH=/usr/bin:/usr/sbin:/bin:/sbin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
# /run holds what lasts until power-off only: nvram_provision's lock.
mount -t tmpfs -o mode=0755 tmpfs /run

say() { echo "@@ $*"; }
halt() {
  sync
  poweroff -f
  sleep 60
}

# shellcheck source=load_modules.sh # installed as /lib/load_modules.sh
. /lib/load_modules.sh
load_modules /etc/modules.order /lib/modules
check_drivers /etc/drivers

# Disks by serial: job, data, log.
disk() {
  local want=$1 tries=0 dev
  while [ $tries -lt 100 ]; do
    for dev in /sys/block/vd*; do
      [ -e "$dev/serial" ] || continue
      if [ "$(cat "$dev/serial")" = "$want" ]; then
        echo "/dev/${dev##*/}"
        return 0
      fi
    done
    tries=$((tries + 1))
    sleep 0.1
  done
  return 1
}

job_disk=$(disk job) || { say "error no job disk"; halt; }
dd if="$job_disk" bs=65536 count=16 2>/dev/null | tr -d '\000' >/tmp/job
# shellcheck source=/dev/null # the job: assignments the host writes per boot
. /tmp/job
data_disk=$(disk data) || { say "error no data disk"; halt; }
store=/data/nvram

run_tool() {  # run_tool LABEL COMMAND...: its output between markers
  local label=$1
  shift
  say "run $label"
  "$@"
  say "end $label"
}

# Under a dm-log-writes target, a run that reported success is followed by
# the mark "acked": every state the log holds from that mark on must keep
# what the run stored.
run_logged() {  # run_logged LABEL COMMAND...
  if [ -z "$LOG_TARGET" ]; then
    run_tool "$@"
    return
  fi
  run_tool "$@" | tee /tmp/out >/dev/console
  case $(tail -n 2 /tmp/out | head -n 1) in
    *"Write NVRAM Success" | "Read NVRAM Success" | closed)
      dmsetup message "$LOG_TARGET" 0 mark acked || say "error mark" ;;
  esac
}

delete_records() {  # delete_records LIDS: comma-separated, made durable
  local lid
  for lid in $(echo "$1" | tr ',' ' '); do
    rm -f "$store/$lid.bin"
  done
  sync
  say "deleted $1"
}

# Runs the words of RUNS.
run_words() {
  local word n config
  for word in $RUNS; do
    case $word in
      w:*)
        n=${word#w:}
        eval "config=\$ID_$n"
        run_logged "$word" nvram_helper -w cadmira "$config"
        ;;
      c:*)
        run_logged "$word" close_record "${word#c:}"
        ;;
      d:*)
        delete_records "${word#d:}"
        ;;
      r:*)
        delete_records "${word#r:}"
        run_logged "$word" nvram_helper -r
        ;;
    esac
  done
}

mount_data() {  # mount_data DEVICE
  if mount -t "$FS" "$1" /data; then
    say "mounted"
    return 0
  fi
  say "error mount"
  dmesg | tail -n 20
  return 1
}

check_store() {
  run_tool check-read nvram_helper -r
  if [ -f "$store/backup.bin" ]; then
    say "backup $(od -An -v -tx1 "$store/backup.bin" | tr -d ' \n')"
  else
    say "backup missing"
  fi
  delete_records 1,42,48
  run_tool restore-read nvram_helper -r
  if [ -n "$NEXT" ]; then
    eval "config=\$ID_$NEXT"
    run_tool next-write nvram_helper -w cadmira "$config"
    run_tool next-read nvram_helper -r
  fi
}

say "job $JOB $FS"
case $JOB in
  prepare | cycle)
    mount_data "$data_disk" || halt
    [ "$JOB" = cycle ] && [ "$CHECK" = 1 ] && check_store
    say "loop"
    run_words
    umount /data || say "error umount"
    say "finished"
    ;;
  provision)
    # The station's provisioning command as installed beside the tool (the
    # tool by another name), run as a station runs it from busybox sh, for
    # each identity n of PROVISION in turn, the configuration string on
    # standard input: its verdict line between markers, then the exit
    # status it gave. Then one field read with "nvram_helper -g"
    # (GET_FIELD), and a run interrupted by TERM in its write: the data
    # file system is frozen, so the run's first record write blocks; once
    # it is blocked, the processes it started are counted (none: it is one
    # process), TERM is sent and the file system thawed, and the run ends
    # after the library call it was in. Its verdict and status, then a
    # retry of the same identity, then the station's log.
    mount_data "$data_disk" || halt
    for n in $PROVISION; do
      eval "config=\$ID_$n"
      say "run provision-$n"
      printf '%s\n' "$config" |
        nvram_provision --log /tmp/provision.log --tag "device-$n" cadmira -
      provision_status=$?
      say "end provision-$n"
      say "provision-$n status $provision_status"
    done
    say "run provision-get"
    nvram_helper -g "$GET_FIELD"
    get_status=$?
    say "end provision-get"
    say "provision-get status $get_status"
    eval "config=\$ID_${PROVISION%% *}"
    fsfreeze --freeze /data || say "error fsfreeze"
    say "run provision-interrupted"
    printf '%s\n' "$config" |
      nvram_provision --log /tmp/provision.log --tag interrupted --replace \
        cadmira - &
    provision_pid=$!
    # Blocked in the write: in uninterruptible sleep on two looks in a row
    # (its records are in the page cache, so nothing else keeps it there).
    tries=0 seen=0
    while [ "$seen" -lt 2 ] && [ "$tries" -lt 600 ] &&
      [ -e "/proc/$provision_pid" ]; do
      state=
      { read -r _ _ state _ <"/proc/$provision_pid/stat"; } 2>/dev/null
      if [ "$state" = D ]; then seen=$((seen + 1)); else seen=0; fi
      sleep 0.1
      tries=$((tries + 1))
    done
    [ "$seen" -ge 2 ] || say "error provision-interrupted never blocked"
    children=$(grep -l "^PPid:[[:space:]]*$provision_pid\$" \
      /proc/[0-9]*/status 2>/dev/null | wc -l)
    kill -TERM "$provision_pid"
    fsfreeze --unfreeze /data || say "error fsfreeze"
    wait "$provision_pid"
    provision_status=$?
    say "end provision-interrupted"
    say "provision-interrupted status $provision_status"
    say "provision-interrupted children $children"
    say "run provision-retry"
    printf '%s\n' "$config" |
      nvram_provision --log /tmp/provision.log --tag retry cadmira -
    provision_status=$?
    say "end provision-retry"
    say "provision-retry status $provision_status"
    run_tool provision-log cat /tmp/provision.log
    umount /data || say "error umount"
    say "finished"
    ;;
  log)
    log_disk=$(disk log) || { say "error no log disk"; halt; }
    sectors=$(blockdev --getsz "$data_disk")
    # No udev here: dmsetup makes the device node itself.
    { dmsetup --noudevsync create lw \
      --table "0 $sectors log-writes $data_disk $log_disk" &&
      dmsetup mknodes lw; } || { say "error dmsetup"; halt; }
    LOG_TARGET=lw
    mount_data /dev/mapper/lw || halt
    dmsetup message lw 0 mark mounted || say "error mark"
    run_words
    umount /data || say "error umount"
    dmsetup --noudevsync remove lw || say "error dmsetup remove"
    say "finished"
    ;;
  replay)
    # mount_states takes the states that need only their digest without a
    # process of their own; it comes back here for the checks of a state
    # (status 3, the store mounted) and after a mount that failed (4).
    stty -echo
    while :; do
      mount_states serve "$data_disk" "$FS" /data "$store"
      case $? in
        0) break ;;
        3)
          check_store
          umount /data || say "error umount"
          ;;
        4) dmesg | tail -n 20 ;;
        *)
          say "error mount_states"
          break
          ;;
      esac
      say "checked"
    done
    say "finished"
    ;;
  *)
    say "error unknown job $JOB"
    ;;
esac
halt
