#!/usr/bin/env bash
# Lists the tests a CTest run skipped, each with the reason it gave, from the JUnit files
# of `ctest --output-junit`:   tests/skipped_tests.sh LABEL=FILE.xml ...
# Prints nothing more than a count line when none was skipped.
set -euo pipefail
total=0
for entry in "$@"; do
  label=${entry%%=*}
  file=${entry#*=}
  [ -f "$file" ] || continue
  listing=$(awk -v label="$label" '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&amp;/, "\\&", s); return s
    }
    /<testcase / {
      name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); sub(/  # GetParam.*/, "", name)
      skipped = 0; reason = ""; take = 0
    }
    /<skipped/ { skipped = 1 }
    take == 1 { reason = $0; take = 2 }
    /: Skipped$/ && take == 0 { take = 1 }
    /<\/testcase>/ {
      if (skipped) {
        if (reason == "") reason = "(no reason given)"
        printf "  [%s] %s: %s\n", label, unescape(name), unescape(reason)
      }
    }' "$file")
  if [ -n "$listing" ]; then
    echo "$listing"
    total=$((total + $(printf '%s\n' "$listing" | wc -l)))
  fi
done
echo "skipped tests: $total"
