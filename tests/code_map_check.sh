#!/usr/bin/env bash
# Whether the code map in docs/ARCHITECTURE.md names every file of the source tree:
#
#   tests/code_map_check.sh SOURCE_DIR
#
# The files are those git tracks, and the new ones it does not ignore; without a git
# checkout (a source tree unpacked from an archive) there is no such list, and the check
# skips with exit status 77. It fails naming each file the map leaves out, and each name in
# the map that is no file (any more).
#
# The map is the first column of its tables. In a row, after a name with its folder,
#   `.cpp`, `.h`       the same name with that ending          (console/screen.h, `.cpp`)
#   `_posix`, `_win32` one platform's side, with any ending    (system/clock.h, `_posix`)
#   `_win32.h`         one platform's side with that ending    (net/net_types_posix.h, `_win32.h`)
#   `other.cpp`        a file in the same folder               (server/run_program.cpp, `program.h`)
# and a `*` stands for any text. A folder (`fuzz/corpus/`) names every file under it in a
# table of files, and none in the layout's table of folders.
set -uo pipefail
source_dir=${1:?usage: code_map_check.sh SOURCE_DIR}
map=docs/ARCHITECTURE.md

# Said as GoogleTest says it, so that tests/skipped_tests.sh finds the reason.
skip() {
  printf 'code_map_check.sh: Skipped\n%s\n' "$1"
  exit 77
}
command -v git >/dev/null 2>&1 || skip "git is not installed: no list of the tree's files"
if ! top=$(git -C "$source_dir" rev-parse --show-toplevel 2>&1); then
  # A checkout another user owns, say, which git will not read for this one.
  [ -e "$source_dir/.git" ] && skip "git cannot read $source_dir: $(printf '%s' "$top" | head -n 1)"
  top=
fi
if [ -z "$top" ] || [ "$(cd "$top" && pwd -P)" != "$(cd "$source_dir" && pwd -P)" ]; then
  skip "$source_dir is not a git checkout of its own (an unpacked archive?): no list of the tree's files"
fi
cd "$source_dir" || exit 1
if [ ! -f "$map" ]; then
  echo "FAILED: there is no $map"
  exit 1
fi

# The files that are there: tracked (but for those deleted and not yet committed) and new.
files=$(git -c core.quotePath=false ls-files --cached --others --exclude-standard | sort -u | while IFS= read -r file; do
  [ -f "$file" ] && printf '%s\n' "$file"
done)

printf '%s\n' "$files" | awk -v map="$map" '
  # A name with its * as a regular expression (unanchored).
  function pattern(name,   out, i, c) {
    out = ""
    for (i = 1; i <= length(name); i++) {
      c = substr(name, i, 1)
      if (c == "*") out = out ".*"
      else if (c ~ /[][.^$+?(){}|\\]/) out = out "\\" c
      else out = out c
    }
    return out
  }
  # A name that the whole path must match.
  function add(regex, shown) {
    ++names
    regexes[names] = "^" regex "$"
    shownAs[names] = shown
  }
  # The names of one row: `item`s in the first column, each read after the one before.
  function readRow(cell, isFileTable,   item, folder, stem, path) {
    folder = ""; stem = ""
    while (match(cell, /`[^`]+`/)) {
      item = substr(cell, RSTART + 1, RLENGTH - 2)
      cell = substr(cell, RSTART + RLENGTH)
      if (item ~ /\/$/) {
        folder = substr(item, 1, length(item) - 1); stem = ""
        if (isFileTable) add(pattern(item) ".+", item)
        continue
      }
      if (item ~ /\//) {
        path = item
      } else if (stem != "" && item ~ /^\./) {
        path = stem item
      } else if (stem != "" && item ~ /^_/) {
        if (item ~ /\./) path = stem item
        else { add(pattern(stem item) "\\.[^/]+$", stem item ".*"); continue }
      } else if (folder != "") {
        path = folder "/" item
      } else {
        path = item
      }
      add(pattern(path), path)
      folder = path; sub(/\/[^\/]*$/, "", folder); if (folder == path) folder = ""
      stem = path; sub(/\.[^.\/]*$/, "", stem); sub(/_(posix|win32)$/, "", stem)
    }
  }
  { tree[++count] = $0 }
  END {
    inTable = 0
    while ((getline line < map) > 0) {
      if (line !~ /^\|/) { inTable = 0; continue }
      if (line ~ /^\|[-:| ]+\|[ \t]*$/) continue
      first = line; sub(/^\|/, "", first); sub(/\|.*/, "", first)
      if (!inTable) {  # the header: a table of files, or the layout of folders
        inTable = 1
        isFileTable = (first ~ /^[ \t]*file[ \t]*$/)
        continue
      }
      readRow(first, isFileTable)
    }
    close(map)
    missing = 0
    for (f = 1; f <= count; f++) {
      if (tree[f] == "") continue
      named = 0
      for (n = 1; n <= names; n++) if (tree[f] ~ regexes[n]) { named = 1; used[n] = 1 }
      if (!named) missing++
      if (!named) absent[missing] = tree[f]
    }
    stale = 0
    for (n = 1; n <= names; n++) if (!(n in used)) staleName[++stale] = shownAs[n]
    if (missing > 0) {
      print "FAILED: " missing " file(s) not named in the code map of " map ":"
      for (m = 1; m <= missing; m++) print "  " absent[m]
      print "Add each to the table of its folder there (first column: the file; second: what it holds)."
    }
    if (stale > 0) {
      print "FAILED: " stale " name(s) in the code map of " map " that are no file of the tree (renamed or removed?):"
      for (m = 1; m <= stale; m++) print "  " staleName[m]
    }
    if (missing > 0 || stale > 0) exit 1
    print "every one of the " count " files is named in the code map"
  }'
