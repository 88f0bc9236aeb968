#!/usr/bin/env bash
# Builds Relmark and runs every test: the whole suite (unit and end-to-end) against a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a
# bounded time, the Debian package check and the units in a container (as root), the
# Win32 build's unit tests under wine, and last the whole suite against the program as
# released, with RELMRKW.EXE under wine among it. Missing test tools are installed from
# Debian's packages when run as root.
#
# Every stage runs whatever an earlier one gave, and ends with a line that says what it
# gave; a stage that needs a build that failed is not run, and says so. The run ends with
# a summary of the stages and the list of the tests that were skipped, each with its
# reason. Exit status: 0 when no stage failed, 1 otherwise.
set -uo pipefail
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
    if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }; then
      echo "Could not install the test tools: ${missing[*]}" >&2
      exit 1
    fi
  else
    # A minimal Debian has no sudo: su asks for root's password.
    {
      echo "Missing test tools: ${missing[*]}"
      echo "Install them as root, then run ./test.sh again:"
      echo "  su -c 'apt-get install ${missing[*]}'"
      echo "or, where sudo is set up:"
      echo "  sudo apt-get install ${missing[*]}"
      echo "Run as root, ./test.sh installs them itself."
    } >&2
    exit 1
  fi
fi

jobs=$(nproc)
fuzz_seconds=${RELMARK_FUZZ_SECONDS:-20}
# The JUnit files of the CTest stages and the skips of the stages outside CTest
# (fuzz/run.sh, packaging/*.sh append theirs to RELMARK_SKIPPED_FILE).
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
export RELMARK_SKIPPED_FILE=$results/stages.txt
: >"$RELMARK_SKIPPED_FILE"

summary=()
any_failed=0
run_started=$SECONDS

duration() {
  local seconds=$1
  if ((seconds < 60)); then echo "$seconds s"; else echo "$((seconds / 60)) min $((seconds % 60)) s"; fi
}
said() {
  echo "== $1: $2"
  summary+=("$(printf '  %-40s %s' "$1" "$2")")
}
# run_stage NAME COMMAND...: the command's exit status 0 is a pass, 77 a skip (its
# reason is the last line it appended to RELMARK_SKIPPED_FILE), anything else a failure.
# The status is kept in `status`.
run_stage() {
  local name=$1 started=$SECONDS reason
  shift
  echo "== $name"
  "$@"
  status=$?
  local took
  took=$(duration $((SECONDS - started)))
  case $status in
    0) said "$name" "passed ($took)" ;;
    77)
      reason=$(tail -n 1 "$RELMARK_SKIPPED_FILE" | cut -f 3)
      said "$name" "skipped ($took): ${reason:-no reason given}"
      ;;
    *)
      said "$name" "FAILED (exit $status, $took)"
      any_failed=1
      ;;
  esac
  return "$status"
}
not_run() { said "$1" "not run: $2"; }
skip_stage() {
  printf '%s\t%s\t%s\n' "$1" "every test" "$2" >>"$RELMARK_SKIPPED_FILE"
  said "$1" "skipped: $2"
}

configure_and_build() {
  local build=$1
  shift
  cmake -S . -B "$build" "$@" >"$results/$build.configure.log" 2>&1 || { cat "$results/$build.configure.log"; return 1; }
  cmake --build "$build" -j "$jobs"
}

run_stage "sanitizer build" configure_and_build build-asan -DRELMARK_TESTS=ON -DRELMARK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
asan_built=$((status == 0))
run_stage "Win32 build" configure_and_build build-win32 --toolchain cmake/mingw-w64-x86_64.cmake
win32_built=$((status == 0))
# Without a Win32 program the tests under wine skip, saying so; the Win32 build's own
# line above says why.
win32_program=
((win32_built)) && win32_program=$PWD/build-win32/RELMRKW.EXE
run_stage "release build" configure_and_build build -DRELMARK_TESTS=ON -DRELMARK_WIN32_PROGRAM="$win32_program"
release_built=$((status == 0))

# The tests under wine need RELMRKW.EXE, which the sanitizer build is not given: the
# release stage runs them.
stage="all tests under the sanitizers"
if ((asan_built)); then
  run_stage "$stage" ctest --test-dir build-asan -j "$jobs" -E '(^|/)wine' --output-on-failure --output-junit "$results/asan.xml"
else
  not_run "$stage" "the sanitizer build failed"
fi

run_stage "fuzzing, $fuzz_seconds s a target" bash fuzz/run.sh "$fuzz_seconds"

stage="Debian package"
package_status=1
if ((release_built)); then
  run_stage "$stage" bash packaging/check.sh build
  package_status=$status
else
  not_run "$stage" "the release build failed"
fi

# The package the stage above made (it removes an older one first).
stage="the units under systemd, in a container"
deb=$(ls build/relmark_*.deb 2>/dev/null | head -n 1)
if ((!release_built)); then
  not_run "$stage" "the release build failed"
elif ((package_status == 77)); then
  skip_stage "$stage" "the Debian package stage was skipped"
elif [ -z "$deb" ]; then
  not_run "$stage" "the Debian package stage made no package"
else
  run_stage "$stage" bash packaging/container_check.sh build
fi

stage="Win32 unit tests under wine"
if ((!win32_built)); then
  not_run "$stage" "the Win32 build failed"
elif ! command -v wine64 >/dev/null && ! [ -x /usr/lib/wine/wine64 ]; then
  skip_stage "$stage" "wine64 is not installed (apt-get install wine64)"
else
  run_stage "$stage" ctest --test-dir build-win32 -j "$jobs" --output-on-failure --output-junit "$results/win32.xml"
fi

stage="all tests, RELMRKW.EXE under wine"
if ((release_built)); then
  run_stage "$stage" ctest --test-dir build -j "$jobs" --output-on-failure --output-junit "$results/release.xml"
else
  not_run "$stage" "the release build failed"
fi

echo
echo "== summary: $(duration $((SECONDS - run_started)))"
printf '%s\n' "${summary[@]}"
echo "== skipped"
bash tests/skipped_tests.sh asan="$results/asan.xml" win32="$results/win32.xml" release="$results/release.xml" \
  stages="$RELMARK_SKIPPED_FILE"
if ((any_failed)); then
  echo "== some stages FAILED: see their lines above"
  exit 1
fi
echo "== every stage passed or was skipped"
