#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian; run as root or
# with sudo available). "bench" adds the benchmark peers, the three lexicons
# the benchmarks read (CMU pronouncing dictionary, French word list, SKK
# Japanese dictionary), GNU time and python3 for the summary; "bigendian" the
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
[ -f /usr/include/expat.h ] || need+=(libexpat1-dev)
[ -x /usr/bin/time ] || need+=(time)
case "${1:-}" in
  bench)
    [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
    [ -f /usr/include/lmdb.h ] || need+=(liblmdb-dev)
    [ -f /usr/include/marisa.h ] || need+=(libmarisa-dev)
    [ -f /usr/include/cdb.h ] || need+=(libcdb-dev)
    [ -f /usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict ] || need+=(pocketsphinx-en-us)
    [ -f /usr/share/dict/french ] || need+=(wfrench)
    [ -f /usr/share/skk/SKK-JISYO.L ] || need+=(skkdic)
    [ -x /usr/bin/time ] || need+=(time)
    command -v python3 >/dev/null || need+=(python3)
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
  if [ "${1:-}" = bench ]; then
    # The benchmarks fall back to synthetic sets when a lexicon cannot be
    # had, so a package that does not install is not fatal here.
    $sudo apt-get install -y -q "${need[@]}" || for p in "${need[@]}"; do
      $sudo apt-get install -y -q "$p" || echo "setup: $p not installed"
    done
  else
    $sudo apt-get install -y -q "${need[@]}"
  fi
fi
