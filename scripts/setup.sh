#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian; run as root or
# with sudo available). "bench" adds the benchmark peers, "bigendian" the
# s390x cross compiler, the user-mode emulator and GoogleTest's sources (built
# for the target by the Makefile), "fuzz" clang with libFuzzer.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v nm >/dev/null || need+=(binutils)
# The tool's tests: pkg-config builds a host, python3 parses JSON and checks UTF-8.
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v python3 >/dev/null || need+=(python3)
command -v cc >/dev/null || need+=(gcc)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
case "${1:-}" in
  bench)
    [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
    [ -f /usr/include/lmdb.h ] || need+=(liblmdb-dev)
    [ -f /usr/include/marisa.h ] || need+=(libmarisa-dev)
    [ -f /usr/include/cdb.h ] || need+=(libcdb-dev)
    [ -f /usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict ] || need+=(pocketsphinx-en-us)
    ;;
  bigendian)
    command -v s390x-linux-gnu-g++ >/dev/null || need+=(g++-s390x-linux-gnu)
    command -v qemu-s390x >/dev/null || need+=(qemu-user)
    [ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
    ;;
  fuzz)
    command -v clang++ >/dev/null || need+=(clang)
    # libFuzzer's runtime comes apart from the compiler.
    if ! command -v clang++ >/dev/null || [ ! -f "$(clang++ -print-file-name=libclang_rt.fuzzer-$(uname -m).a)" ]; then
      need+=(libclang-rt-dev)
    fi
    ;;
esac
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q "${need[@]}"
fi
