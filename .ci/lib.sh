# shellcheck shell=bash
# Sourced by the CI scripts (never run on its own): the helpers they share.
#
#   ci_begin NAME          names the script in messages; starts its clock;
#                          sets root (the checkout) and cd's there
#   apt_get ARGS...        apt-get that waits up to 10 min for dpkg's lock
#   apt_install PKG...     apt-get update (once per script), then installs
#   apt_install_for CMD PKG...
#                          installs PKG... only when CMD is not on PATH
#   step TEXT              "-- TEXT (N s)", N counted from ci_begin
#   fail TEXT              "NAME: TEXT", then exits 1
#   standin_sysroot BUILD SYSROOT [CMAKE ARGS...]
#                          cross-builds the host stand-in under the device
#                          libraries' link names in BUILD and installs it,
#                          stripped, into SYSROOT/usr: the sysroot builder
#                          that the system test's image uses too
#                          (platform/device_standin/build_sysroot.sh)
#   consumer_check DIR VARIANT [CMAKE ARGS...]
#                          builds examples/consumer in DIR against an
#                          installed helper library, VARIANT being cmake,
#                          cmake-static or pkg-config, and runs its check
#                          (under the words of the array consumer_launcher,
#                          e.g. an emulator; empty unless a script sets it)
# Commands are quiet on success; a failed build prints its log.

ci_begin() {
  ci_name=$1
  ci_start=$SECONDS
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cd "$root" || exit 1
  export DEBIAN_FRONTEND=noninteractive
}

apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }

apt_install() {
  if [[ -z ${ci_apt_updated-} ]]; then
    apt_get update -qq
    ci_apt_updated=1
  fi
  apt_get install -y -qq "$@" >/dev/null
}

apt_install_for() {
  local command=$1
  shift
  command -v "$command" >/dev/null || apt_install "$@"
}

step() { echo "-- $* ($((SECONDS - ci_start)) s)"; }

fail() {
  echo "$ci_name: $*"
  exit 1
}

# quietly LOG COMMAND...: runs COMMAND with its output in LOG; on failure
# prints the end of LOG and fails.
quietly() {
  local log=$1
  shift
  "$@" >>"$log" 2>&1 || { tail -n 60 "$log"; fail "failed: $* (log: $log)"; }
}

standin_sysroot() {
  local build=$1 sysroot=$2
  shift 2
  bash "$root/platform/device_standin/build_sysroot.sh" --build "$build" \
    --sysroot "$sysroot" -- "$@" || fail "the stand-in sysroot did not build"
}

consumer_launcher=()
consumer_check() {
  local dir=$1 variant=$2
  shift 2
  local options=(-DNVRAM_CONSUMER_FIND="${variant%-static}")
  [[ $variant == cmake-static ]] && options+=(-DNVRAM_CONSUMER_STATIC=ON)
  rm -f "$dir.log"
  quietly "$dir.log" cmake -S "$root/examples/consumer" -B "$dir" "${options[@]}" "$@"
  quietly "$dir.log" cmake --build "$dir"
  "$root/examples/consumer/run_check.sh" "$dir/nvram_consumer" \
    "${consumer_launcher[@]}"
}
