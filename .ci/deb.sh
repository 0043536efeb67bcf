#!/usr/bin/env bash
# The Debian packages (debian/, built with dpkg-buildpackage):
#  1. builds the host packages (amd64, the stand-in, default store
#     /var/lib/nvram-helper) and the device packages (arm64, cross-built in
#     device mode against the stand-in sysroot of platform/device_standin,
#     with the device dependencies an integrator would set), and checks
#     their dependencies;
#  2. checks that nvram-helper carries the tool and nvram_provision (the
#     tool's other name: a link to it), each with its manual page, and runs
#     lintian on every package built: no error and no warning;
#  3. installs the host packages with dpkg -i, checks the store directory
#     (root, 0700), writes an identity with the installed tool on its
#     default store and reads it back (whole outputs), provisions and
#     verifies it with the installed nvram_provision (an ELF program, by
#     its verdicts and statuses), and builds
#     examples/consumer against the installed -dev package (CMake package,
#     shared and static, and pkg-config) and runs it;
#  4. removes the packages (the store and its records stay), then purges
#     them: nothing that dpkg -L listed is left, nor the store.
# Installs what it needs (and adds the arm64 architecture to dpkg, for the
# target's C and C++ runtime packages that the arm64 dependencies are taken
# from). Runs as root: it installs packages. Work directory: build-deb,
# under the checkout.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin deb

dpkg --add-architecture arm64
apt_install g++ cmake make pkg-config dpkg-dev debhelper lintian \
  g++-aarch64-linux-gnu libc6-dev-arm64-cross binutils-aarch64-linux-gnu \
  libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64

packages=(nvram-helper libnvramhelper1 libnvramhelper-dev)
store=/var/lib/nvram-helper

# The machine's own store is never touched unless our packages made it.
installed=()
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null |
    grep -qv '^not-installed$'; then
    installed+=("$package")
  fi
done
if ((${#installed[@]} > 0)); then
  echo "purging the packages left by an earlier run: ${installed[*]}"
  dpkg --purge "${installed[@]}" >/dev/null
fi
[[ ! -e $store ]] || fail "$store exists and belongs to none of our packages"

step "version"
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project_version=$(sed -n 's/^project(nvram_helper VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $version == "$project_version" ]] ||
  fail "debian/changelog has $version, CMakeLists.txt $project_version"
echo "packages $version"

work=$root/build-deb
rm -rf "$work"
mkdir -p "$work"
# A copy of the tracked files for each build: dpkg-buildpackage builds in
# the source tree and writes the packages beside it.
copy_tree() {
  mkdir -p "$1"
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$1"
}

step "host packages (amd64, the stand-in)"
copy_tree "$work/host/src"
(cd "$work/host/src" && dpkg-buildpackage -b -us -uc >"$work/host/build.log" 2>&1) ||
  { tail -50 "$work/host/build.log"; fail "host packages failed to build"; }

step "device packages (arm64, device mode, the stand-in sysroot)"
sysroot=$work/sysroot
standin_sysroot "$work/device-standin" "$sysroot"
copy_tree "$work/device/src"
# What an integrator sets: the packages that hold the device's libraries.
device_depends='vendor-nvram (>= 2.1), vendor-fileop'
(cd "$work/device/src" &&
  NVRAM_DEVICE_SYSROOT=$sysroot NVRAM_DEVICE_DEPENDS=$device_depends \
    dpkg-buildpackage -a arm64 -Pcross,nocheck,pkg.nvram-helper.device -b -us -uc \
    >"$work/device/build.log" 2>&1) ||
  { tail -50 "$work/device/build.log"; fail "device packages failed to build"; }

step "dependencies"
deb() { echo "$work/$1/${2}_${version}_$3.deb"; }
# depends_has <deb> <text>: the package's Depends field holds <text>.
depends_has() {
  local depends
  depends=$(dpkg-deb -f "$1" Depends)
  [[ ", $depends, " == *", $2, "* ]] || fail "$(basename "$1") depends on: $depends; expected $2"
}
# dpkg-shlibdeps takes the tool's dependency from the symbols file's
# entries for the operations it imports: the library version that brought
# the newest version node among them, not the packages' own version.
# tool_needs <deb>: that library version, from the packaged tool's imports.
tool_needs() {
  local dir node needs=""
  dir=$(mktemp -d -p "$work")
  dpkg-deb -x "$1" "$dir"
  for node in $(readelf --dyn-syms -W "$dir/usr/bin/nvram_helper" |
    grep -o '@NVRAMHELPER_[0-9.]*' | sed 's/^@//' | sort -u); do
    needs+="$(sed -n "s/^ $node@$node //p" debian/libnvramhelper1.symbols)"$'\n'
  done
  rm -rf "$dir"
  needs=$(sort -V <<<"$needs" | sed '/^$/d' | tail -n 1)
  [[ -n $needs ]] || fail "$(basename "$1"): the tool imports no node the symbols file names"
  echo "$needs"
}
for arch_dir in host:amd64 device:arm64; do
  tool_deb=$(deb "${arch_dir%%:*}" nvram-helper "${arch_dir##*:}")
  depends_has "$tool_deb" "libnvramhelper1 (>= $(tool_needs "$tool_deb"))"
done
depends_has "$(deb host libnvramhelper-dev amd64)" "libnvramhelper1 (= $version)"
depends_has "$(deb device libnvramhelper1 arm64)" "vendor-nvram (>= 2.1)"
depends_has "$(deb device libnvramhelper1 arm64)" "vendor-fileop"
# The default for the development packages, which the run above keeps.
depends_has "$(deb device libnvramhelper-dev arm64)" "libnvram-dev"
depends_has "$(deb device libnvramhelper-dev arm64)" "libfile-op-dev"
depends_has "$(deb device libnvramhelper-dev arm64)" "libnvramhelper1 (= $version)"
[[ $(dpkg-deb -f "$(deb host libnvramhelper1 amd64)" Depends) != *vendor-* ]] ||
  fail "the host library depends on device libraries"
for arch_dir in host:amd64 device:arm64; do
  dir=${arch_dir%%:*}
  arch=${arch_dir##*:}
  shlibs=$(dpkg-deb --info "$(deb "$dir" libnvramhelper1 "$arch")" shlibs)
  [[ $shlibs == "libnvramhelper 1 libnvramhelper1 (>= $version)" ]] ||
    fail "libnvramhelper1 ($arch) shlibs: $shlibs"
done
# Only the host library makes (and purges) a store.
grep -qx "store=\"$store\"" <(dpkg-deb --info "$(deb host libnvramhelper1 amd64)" postrm) ||
  fail "the host library's postrm does not name $store"
grep -qx 'store=""' <(dpkg-deb --info "$(deb device libnvramhelper1 arm64)" postrm) ||
  fail "the device library's postrm names a store"
echo "dependencies as expected"

step "contents of nvram-helper"
# has_file <deb> <mode> <path>: the package holds <path> with <mode>.
has_file() {
  dpkg-deb -c "$1" | awk -v mode="$2" -v path="./$3" '$1 == mode && $6 == path { found = 1 } END { exit !found }' ||
    fail "$(basename "$1") holds no $3 of mode $2"
}
for arch_dir in host:amd64 device:arm64; do
  tool_deb=$(deb "${arch_dir%%:*}" nvram-helper "${arch_dir##*:}")
  has_file "$tool_deb" -rwxr-xr-x usr/bin/nvram_helper
  # The station's command is the tool by its other name: a relative link
  # beside it.
  dpkg-deb -c "$tool_deb" |
    awk '$1 ~ /^l/ && $6 == "./usr/bin/nvram_provision" && $7 == "->" &&
         $8 == "nvram_helper" { found = 1 } END { exit !found }' ||
    fail "$(basename "$tool_deb") holds no link usr/bin/nvram_provision -> nvram_helper"
  for command in nvram_helper nvram_provision; do
    has_file "$tool_deb" -rw-r--r-- "usr/share/man/man1/$command.1.gz"
  done
done
echo "nvram-helper carries nvram_helper, nvram_provision (a link to it) and their pages"

step "lintian"
# Info tags are shown too; only errors and warnings fail.
for dir in host device; do
  if ! lintian --fail-on error,warning --display-info \
    "$work/$dir/nvram-helper_${version}"_*.changes >"$work/lintian-$dir.log" 2>&1; then
    cat "$work/lintian-$dir.log"
    fail "lintian: errors or warnings in the $dir packages"
  fi
  grep -v 'running with root privileges' "$work/lintian-$dir.log" || true
done
echo "lintian: no error, no warning"

step "install the host packages"
dpkg -i "$(deb host nvram-helper amd64)" "$(deb host libnvramhelper1 amd64)" \
  "$(deb host libnvramhelper-dev amd64)" >/dev/null
listed=$work/listed
for package in "${packages[@]}"; do dpkg -L "$package"; done | sort -u >"$listed"
[[ $(stat -c '%U:%G %a' "$store") == "root:root 700" ]] ||
  fail "$store is $(stat -c '%U:%G %a' "$store"), not root:root 700"
tool=$(command -v nvram_helper)
[[ $tool == /usr/bin/nvram_helper ]] || fail "nvram_helper found at '$tool'"

step "write and read on the default store"
. "$root/.ci/sample_identity.sh"
# check_output <expected> <command...>: the whole output, byte for byte.
check_output() {
  local expected=$1
  shift
  "$@" >"$work/out" 2>"$work/err"
  printf '%s' "$expected" >"$work/expected"
  cmp -s "$work/out" "$work/expected" ||
    fail "$* gave:
$(cat "$work/out")
expected:
$expected"
  [[ ! -s $work/err ]] || fail "$* wrote to stderr: $(cat "$work/err")"
}
pattern='^(CDM[0-9]{12,14},[0-9]{6},(?:(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2},){2}[0-9a-fA-F-]{36},[0-9a-fA-F-]{72})$'
check_output "${pattern}unsigned int size 4aa:bb:cc:dd:ee:ff
02:a7:3c:f0:4d:5e
write wifi mac:02:a7:3c:f0:4d:5eversion:654321Write NVRAM Success
" env -u NVRAM_STORE_DIR nvram_helper -w cadmira "$sample_config"
read_expected="$sample_read_report
"
check_output "$read_expected" env -u NVRAM_STORE_DIR nvram_helper -r
# From another directory, as an operator would run it: the same store.
(cd / && check_output "$read_expected" env -u NVRAM_STORE_DIR nvram_helper -r)
stored=$(find "$store" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
[[ $stored == ".lock 1.bin 42.bin 48.bin backup.bin " ]] ||
  fail "$store holds: $stored"
echo "the installed tool wrote and read its identity in $store"

step "nvram_provision on the default store"
# check_verdict <status> <verdict> <command...>: standard output is the one
# verdict line and the exit status is <status>.
check_verdict() {
  local want_status=$1 want=$2 got_status=0
  shift 2
  "$@" >"$work/out" 2>"$work/err" || got_status=$?
  [[ $(cat "$work/out") == "$want" && $got_status == "$want_status" ]] ||
    fail "$* gave status $got_status and: $(cat "$work/out") $(cat "$work/err")"
  [[ ! -s $work/err ]] || fail "$* wrote to stderr: $(cat "$work/err")"
}
# A program, not a script: the file behind the command is an ELF file.
[[ $(head -c 4 "$(readlink -f /usr/bin/nvram_provision)" | od -An -tx1 | tr -d ' ') == 7f454c46 ]] ||
  fail "/usr/bin/nvram_provision is no ELF program: $(file -bL /usr/bin/nvram_provision 2>/dev/null || true)"
addresses="bt-address=aa:bb:cc:dd:ee:ff wifi-address=02:a7:3c:f0:4d:5e"
check_verdict 7 "result=refused product=cadmira serial= reason=field-count" \
  env -u NVRAM_STORE_DIR nvram_provision cadmira x
check_verdict 0 "result=verified product=cadmira serial=CDM123456789012 $addresses" \
  env -u NVRAM_STORE_DIR nvram_provision --verify-only cadmira "$sample_config"
check_verdict 0 "result=provisioned product=cadmira serial=CDM123456789012 $addresses" \
  env -u NVRAM_STORE_DIR nvram_provision --log "$work/station.log" cadmira "$sample_config"
key=${sample_config##*,}
! grep -qF "$key" "$work/station.log" || fail "the station's log holds the key"
check_output "$read_expected" env -u NVRAM_STORE_DIR nvram_helper -r
echo "the installed nvram_provision provisioned and verified the identity in $store"

step "consumer against the installed -dev package"
for variant in cmake cmake-static pkg-config; do
  consumer_check "$work/consumer-$variant" "$variant"
done

step "remove: the store stays"
dpkg --remove "${packages[@]}" >/dev/null
[[ -f $store/backup.bin && -f $store/48.bin ]] || fail "remove deleted the store's records"
for command in nvram_helper nvram_provision; do
  [[ ! -e /usr/bin/$command ]] || fail "remove left /usr/bin/$command"
done

step "purge: nothing is left"
# After remove, what is left to purge: the library (its postrm purges).
configured=()
for package in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != config-files ]] ||
    configured+=("$package")
done
[[ ${configured[*]} == libnvramhelper1 ]] ||
  fail "left to purge after remove: ${configured[*]}"
dpkg --purge "${configured[@]}" >/dev/null
[[ ! -e $store ]] || fail "purge left $store"
left=()
while IFS= read -r path; do
  [[ $path != /. ]] || continue
  [[ -e $path || -L $path ]] || continue
  # A directory that is still there must belong to another package.
  if [[ -d $path && ! -L $path ]] && dpkg-query -S "$path" >/dev/null 2>&1; then
    continue
  fi
  left+=("$path")
done <"$listed"
((${#left[@]} == 0)) || fail "purge left: ${left[*]}"
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ -z $status || $status == not-installed ]] || fail "$package is still $status"
done
echo "purged: none of the $(wc -l <"$listed") paths the packages listed is left, nor $store"

step "done"
echo "deb job took $((SECONDS - ci_start)) s"
