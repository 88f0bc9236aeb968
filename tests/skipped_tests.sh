#!/usr/bin/env bash
# Lists the tests that were skipped, each with the reason it gave, from the JUnit files
# of `ctest --output-junit` and from the lines the stages outside CTest wrote
# (LABEL<TAB>WHAT<TAB>REASON, as fuzz/run.sh and packaging/*.sh append them to
# RELMARK_SKIPPED_FILE):
#
#   tests/skipped_tests.sh LABEL=FILE.xml ... [LABEL=FILE.txt ...]
#
# A test that one run skipped and another one ran (the same name in another JUnit file)
# was not left out: it is counted apart, by the stage that ran it and the reason. Files
# that are not there are passed over. Prints nothing more than a count line when none
# was skipped.
set -euo pipefail
records=$(mktemp)
trap 'rm -f "$records"' EXIT
# One record a line: LABEL, NAME, 1 when skipped and 0 when run, REASON.
for entry in "$@"; do
  label=${entry%%=*}
  file=${entry#*=}
  [ -f "$file" ] || continue
  case $file in
    *.xml)
      awk -v label="$label" '
        function unescape(s) {
          gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
          gsub(/&amp;/, "\\&", s); return s
        }
        function flush() {
          if (name == "") return
          if (skipped && reason == "") reason = "(no reason given)"
          gsub(/\t/, " ", reason)
          printf "%s\t%s\t%d\t%s\n", label, unescape(name), skipped, unescape(reason)
          name = ""
        }
        /<testcase / {
          flush()
          name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); sub(/  # GetParam.*/, "", name)
          skipped = 0; reason = ""; take = 0
        }
        /<skipped/ { skipped = 1 }
        take == 1 { reason = $0; take = 2 }
        /: Skipped$/ && take == 0 { take = 1 }
        /<\/testcase>/ { flush() }' "$file" >>"$records"
      ;;
    *) awk -F '\t' 'NF >= 3 { printf "%s\t%s\t1\t%s\n", $1, $2, $3 }' "$file" >>"$records" ;;
  esac
done

awk -F '\t' '
  { label[NR] = $1; name[NR] = $2; skipped[NR] = $3; reason[NR] = $4
    if ($3 == 0) ranBy[$2] = (ranBy[$2] == "" ? $1 : ranBy[$2]) }
  END {
    for (i = 1; i <= NR; i++) {
      if (!skipped[i]) continue
      if (ranBy[name[i]] != "") {
        key = label[i] SUBSEP ranBy[name[i]] SUBSEP reason[i]
        if (!(key in elsewhere)) order[++kinds] = key
        elsewhere[key]++
        continue
      }
      printf "  [%s] %s: %s\n", label[i], name[i], reason[i]
      total++
    }
    printf "skipped tests: %d\n", total
    if (kinds) {
      print "skipped in one stage, run in another (not counted above):"
      for (k = 1; k <= kinds; k++) {
        split(order[k], part, SUBSEP)
        printf "  [%s] %d run by the %s stage instead: %s\n", part[1], elsewhere[order[k]], part[2], part[3]
      }
    }
  }' "$records"
