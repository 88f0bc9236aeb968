#!/usr/bin/env bash
# Builds Relmark and runs every test: the whole suite (unit and end-to-end) against a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a
# bounded time, the Debian package check (as root), and last the whole suite against
# the program as released. Missing test tools are installed from Debian's packages
# when run as root.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libvterm-dev tmux python3 clang libclang-rt-14-dev)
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
cmake -S . -B build -DRELMARK_TESTS=ON >/dev/null
cmake --build build -j "$jobs"

echo "== all tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build-asan -j "$jobs" --output-on-failure
echo "== fuzzing, ${RELMARK_FUZZ_SECONDS:-20} s a target"
bash fuzz/run.sh "${RELMARK_FUZZ_SECONDS:-20}"
echo "== Debian package"
bash packaging/check.sh build
echo "== all tests"
ctest --test-dir build -j "$jobs" --output-on-failure
