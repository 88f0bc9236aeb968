# The counting helpers packaging/check.sh and packaging/container_check.sh share, sourced
# by both (never installed). Set check_suite first: it names the totals' line.
# shellcheck shell=bash

check_suite=${check_suite:-checks}
passed=0
failed=0

pass() { echo "ok   - $1"; passed=$((passed + 1)); }
fail() { echo "FAIL - $1"; failed=$((failed + 1)); }
# Runs the rest as a command and counts it under the name.
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
finish() {
  echo "$check_suite: $passed passed, $failed failed"
  ((failed == 0))
  exit
}
