#!/usr/bin/env bash
# The installed package on the host: installs a native build into a
# temporary prefix, then builds the consumer example against it through the
# CMake package (shared and static helper) and through pkg-config, and runs
# it on a prepared record store. Installs what it needs. Work directory:
# build-package, under the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq g++ cmake make pkg-config >/dev/null

work=$PWD/build-package
rm -rf "$work"
cmake -S . -B "$work/build" -DBUILD_TESTING=OFF -DNVRAM_WERROR=ON >/dev/null
cmake --build "$work/build" -j2
prefix=$work/prefix
cmake --install "$work/build" --prefix "$prefix"

for variant in cmake cmake-static pkg-config; do
  options=(-DNVRAM_CONSUMER_FIND="${variant%-static}")
  [[ $variant == cmake-static ]] && options+=(-DNVRAM_CONSUMER_STATIC=ON)
  PKG_CONFIG_PATH=$prefix/lib/pkgconfig cmake -S examples/consumer \
    -B "$work/consumer-$variant" -DCMAKE_PREFIX_PATH="$prefix" "${options[@]}" >/dev/null
  cmake --build "$work/consumer-$variant"
  examples/consumer/run_check.sh "$work/consumer-$variant/nvram_consumer"
done
echo "package check took $((SECONDS - start)) s"
