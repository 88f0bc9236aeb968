#!/usr/bin/env bash
# Builds Relmark and runs every test: the whole suite (unit and end-to-end) against a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a
# bounded time, the Debian package check and the units in a container (as root), the Win32 build's unit tests under
# wine, and last the whole suite against the program as released, with RELMRKW.EXE
# under wine among it. Missing test tools are installed from Debian's packages when run
# as root. It ends with the list of tests that were skipped, each with its reason.
set -euo pipefail
cd "$(dirname "$0")"

# libgmock-dev: GoogleTest's CMake package imports its targets too. iproute2 and procps:
# the network namespace tests (ip, sysctl). systemd: systemd-socket-activate for the
# socket activation tests and systemd-analyze for the package's units. lintian checks the
# package; debootstrap and systemd-container (systemd-nspawn) make and boot the Debian
# container the units are run in.
packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libvterm-dev clang libclang-rt-14-dev
          g++-mingw-w64-x86-64-posix wine wine64 iproute2 procps systemd lintian debootstrap
          systemd-container)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing test tools: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing test tools: ${missing[*]}" >&2
    echo "Install them (sudo apt-get install ${missing[*]}) or run this script as root." >&2
    exit 1
  fi
fi

jobs=$(nproc)
cmake -S . -B build-asan -DRELMARK_TESTS=ON -DRELMARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
cmake -S . -B build-win32 --toolchain cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build-win32 -j "$jobs"
cmake -S . -B build -DRELMARK_TESTS=ON -DRELMARK_WIN32_PROGRAM="$PWD/build-win32/RELMRKW.EXE" >/dev/null
cmake --build build -j "$jobs"

junit=$(mktemp -d)
trap 'rm -rf "$junit"' EXIT
echo "== all tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build-asan -j "$jobs" --output-on-failure --output-junit "$junit/asan.xml"
echo "== fuzzing, ${RELMARK_FUZZ_SECONDS:-20} s a target"
bash fuzz/run.sh "${RELMARK_FUZZ_SECONDS:-20}"
echo "== Debian package"
bash packaging/check.sh build
echo "== the units under systemd, in a Debian 12 container"
bash packaging/container_check.sh build
echo "== Win32 build: unit tests under wine, DLL imports"
ctest --test-dir build-win32 -j "$jobs" --output-on-failure --output-junit "$junit/win32.xml"
echo "== all tests, RELMRKW.EXE under wine among them"
ctest --test-dir build -j "$jobs" --output-on-failure --output-junit "$junit/release.xml"
echo "== skipped"
bash tests/skipped_tests.sh asan="$junit/asan.xml" win32="$junit/win32.xml" release="$junit/release.xml"
