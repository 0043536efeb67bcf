#!/usr/bin/env bash
# ThreadSanitizer: the suites labelled "threads" (the library's output
# switched while other threads print, the store's steps from several
# threads), built with -fsanitize=thread and run with `ctest -L threads`
# (preset tsan: build-tsan, Debug, warnings as errors). Only the test
# binaries of those suites are built (the target nvram_threads_tests, which
# every suite given LABELS threads joins), and a run that finds no such test
# fails. Installs what it needs.
#
# The runs, the build's test discovery included, have address-space
# randomisation turned off (setarch -R): ThreadSanitizer's fixed shadow
# layout fails to start under the larger randomisation of some kernels.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ci_begin tsan

apt_install g++ cmake make libgtest-dev libgmock-dev googletest

setarch "$(uname -m)" -R cmake --workflow --preset tsan
step "the suites labelled threads passed under ThreadSanitizer"
