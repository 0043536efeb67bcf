#!/usr/bin/env bash
# The installed package on the host: installs a native build into a
# temporary prefix, then builds the consumer example against it through the
# CMake package (shared and static helper) and through pkg-config, and runs
# it on a prepared record store. Installs what it needs. Work directory:
# build-package, under the checkout.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin package

apt_install g++ cmake make pkg-config

work=$root/build-package
rm -rf "$work"
cmake -S . -B "$work/build" -DBUILD_TESTING=OFF -DNVRAM_WERROR=ON >/dev/null
cmake --build "$work/build" -j2
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix"

for variant in cmake cmake-static pkg-config; do
  PKG_CONFIG_PATH=$prefix/lib/pkgconfig consumer_check "$work/consumer-$variant" \
    "$variant" -DCMAKE_PREFIX_PATH="$prefix"
done
echo "package check took $((SECONDS - ci_start)) s"
