#!/usr/bin/env bash
# Plants includes that break the layers into a small tree laid out like
# src/, in every form the compiler takes, builds it with Ninja (one breach
# at a time) and with Makefiles, and expects scripts/check-layers to name
# exactly the objects that break them.
#
#   check_layers_test.sh CHECK_LAYERS CXX_COMPILER
set -euo pipefail
check_layers="$1"
compiler="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
failures=0

# write PATH LINE...: a file of the tree, one line per argument.
write() {
  mkdir -p "$(dirname "$tree/$1")"
  printf '%s\n' "${@:2}" >"$tree/$1"
}
# header PATH LINE...: a header; GCC takes headers of the same bytes and
# time for one file under "#pragma once", so each names itself.
header() { write "$1" "#pragma once" "// $1" "${@:2}"; }

# Uses only what the layer table allows whichever way imap stands: mime on
# charset, tessaline on imap and mime, everything on core.
# shellcheck disable=SC2016  # CMake expands ${sources}
write CMakeLists.txt \
  'cmake_minimum_required(VERSION 3.25)' \
  'project(planted LANGUAGES CXX)' \
  'file(GLOB_RECURSE sources CONFIGURE_DEPENDS src/*.cc)' \
  'add_library(planted STATIC ${sources})' \
  'target_include_directories(planted PRIVATE src)'
header src/application/core/result.h
write src/application/core/result.cc '#include "application/core/result.h"'
header src/mime/charset/charset.h '#include "application/core/result.h"'
header src/mime/charset/charset_labels.h
write src/mime/charset/charset.cc '#include "mime/charset/charset.h"' \
  '#include "mime/charset/charset_labels.h"'
header src/mime/mime.h '#include "mime/message.h"'
header src/mime/message.h '#include "application/core/result.h"'
header src/mime/part_tree.h
write src/mime/message.cc '#include "mime/message.h"' \
  '#include "mime/part_tree.h"' '#include "mime/charset/charset.h"'
header src/imap/imap.h '#include "application/core/result.h"'
write src/imap/fetch.cc '#include "imap/imap.h"'
header src/tessaline/run.h '#include "imap/imap.h"'
write src/tessaline/run.cc '#include "tessaline/run.h"' '#include "mime/mime.h"'
cp -r "$tree/src" "$work/clean-src"

# check NAME BUILD EXPECTED-LINE...: runs the checker on BUILD and compares
# its exit status (1 when lines are expected, else 0) and its output.
check() {
  local name="$1" build="$2" output status=0 expected=1
  shift 2
  output="$("$check_layers" "$build" "$tree/src" 2>&1)" || status=$?
  if [ $# -eq 0 ]; then expected=0; fi
  if [ "$status" -ne "$expected" ] ||
     [ "$output" != "$(printf '%s\n' "$@" | sed '/^$/d')" ]; then
    echo "FAIL $name ($(basename "$build")): exit $status, output:"
    echo "$output"
    echo "expected exit $expected, output:"
    printf '%s\n' "$@"
    failures=$((failures + 1))
  fi
}

build_tree() { cmake --build "$1" >"$work/build.log" 2>&1 || cat "$work/build.log"; }

# Puts back the clean tree, touching only what a case changed so that the
# next build compiles only what depends on it.
restore() {
  local file clean
  while IFS= read -r -d '' file; do
    clean="$work/clean-src/${file#"$tree/src/"}"
    if [ ! -f "$clean" ]; then
      rm "$file"
    elif ! cmp -s "$file" "$clean"; then
      cp "$clean" "$file"
    fi
  done < <(find "$tree/src" -type f -print0)
}

# breach NAME EXPECTED-LINE...: builds the tree as planted, checks it and
# puts it back.
breach() {
  local name="$1"
  shift
  build_tree "$build"
  check "$name" "$build" "$@"
  restore
}

# The breaches that are files of their own: new_file NAME PATH LINE
# EXPECTED-LINE... plants PATH holding LINE; the lines are in the order
# check-layers sorts them.
names=()
declare -A path line expected
new_file() {
  names+=("$1")
  path[$1]="$2"
  line[$1]="$3"
  expected[$1]="$(printf '%s\n' "${@:4}")"
}
new_file "plain include" src/mime/charset/planted.cc '#include "mime/mime.h"' \
  "mime/charset/planted.cc: depends on mime/message.h; mime/charset is not built on mime" \
  "mime/charset/planted.cc: depends on mime/mime.h; mime/charset is not built on mime"
new_file "indented include" src/mime/planted.cc '  #include "imap/imap.h"' \
  "mime/planted.cc: depends on imap/imap.h; mime is not built on imap"
new_file "angle brackets" src/imap/planted.cc '#include <tessaline/run.h>' \
  "imap/planted.cc: depends on tessaline/run.h; imap is not built on tessaline"
new_file "relative path" src/application/core/planted.cc \
  '#include "../../mime/charset/charset.h"' \
  "application/core/planted.cc: depends on mime/charset/charset.h; application/core is not built on mime/charset"
new_file "side door" src/tessaline/planted.cc '#include "mime/message.h"' \
  "tessaline/planted.cc: reaches mime through mime/message.h; include mime/mime.h"

configure() {
  build="$work/build-${1// /-}"
  cmake -S "$tree" -B "$build" -G "$1" -DCMAKE_CXX_COMPILER="$compiler" \
    >/dev/null
  build_tree "$build"
  check "the clean tree" "$build"
}
source_not_built() {
  build_tree "$build"
  write src/mime/unbuilt.cc '#include "imap/imap.h"'
  check "source not built" "$build" \
    "mime/unbuilt.cc: no dependency record in $(cd "$build" && pwd -P); build every target"
  restore
}

# With Ninja, which keeps the dependencies in its log: one breach at a time.
configure Ninja
for name in "${names[@]}"; do
  write "${path[$name]}" "${line[$name]}"
  mapfile -t lines <<<"${expected[$name]}"
  breach "$name" "${lines[@]}"
done
header src/mime/mime.h '#include "mime/message.h"' '#include "mime/part_tree.h"'
breach "public header passing on an internal one" \
  "tessaline/run.cc: depends on mime/part_tree.h, internal to mime (included, or passed on by a public header)"
header src/mime/part_tree.h '#include "imap/imap.h"'
breach "internal header including upwards" \
  "mime/message.cc: depends on imap/imap.h; mime is not built on imap"
source_not_built

# With Makefiles, whose depfiles stay beside the objects: the files of
# their own all at once.
configure "Unix Makefiles"
for name in "${names[@]}"; do
  write "${path[$name]}" "${line[$name]}"
done
mapfile -t lines < <(for name in "${names[@]}"; do
                       echo "${expected[$name]}"
                     done | sort)
breach "every planted file" "${lines[@]}"
source_not_built

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "check-layers named every planted include"
