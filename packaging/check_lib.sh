# The counting helpers packaging/check.sh and packaging/container_check.sh share, sourced
# by both (never installed). Set check_suite first: it names the totals' line and the
# label of the skips told to RELMARK_SKIPPED_FILE (./test.sh lists them at its end).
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
# A check that cannot be made here, with the reason; the rest goes on.
skip_check() {
  echo "skip - $1: $2"
  [ -n "${RELMARK_SKIPPED_FILE:-}" ] && printf '%s\t%s\t%s\n' "$check_suite" "$1" "$2" >>"$RELMARK_SKIPPED_FILE"
  return 0
}
# Nothing can be checked here: says why and ends with 77, a skip to ./test.sh.
skip_all() {
  echo "$check_suite: skipped ($1)"
  [ -n "${RELMARK_SKIPPED_FILE:-}" ] && printf '%s\t%s\t%s\n' "$check_suite" "every case" "$1" >>"$RELMARK_SKIPPED_FILE"
  exit 77
}
finish() {
  echo "$check_suite: $passed passed, $failed failed"
  ((failed == 0))
  exit
}
