#!/usr/bin/env bash
# Rewrites the dictionary seeds of fuzz/corpus/text_dict and fuzz/corpus/binary_dict: word lists,
# the binary files that the qzdict tool builds from them, and damaged copies of those (cut
# short, counts that exceed the file, an ill-formed entry). Usage:
#   fuzz/make_dict_seeds.sh BUILD_DIR   (a build with the tools, e.g. build/default)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
qzdict="${1:?usage: $0 BUILD_DIR}/tools/qzdict"
text="$here/corpus/text_dict"
bin="$here/corpus/binary_dict"
mkdir -p "$text" "$bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '中文 5\n中文分词 8\n分词 4\n北京大学 9\n北京 3\n大学 -1000000\nC++ 2\nab\tNaN\n# comment\n  \n一 0x1p-2\n😀 1e40\n' \
  > "$text/words"
printf 'a 1\nb 2\nab 3\nabc 4\nb 5\n' > "$text/repeats"
printf '  apple  \t  -3  \r\napple 7 n extra\n   #apple\nw 1_000.000_5\nw .5\nw -inf\nab\0cd 5\n' \
  > "$text/columns"
printf '\xEF\xBB\xBF# first line\nok 1\nbad\xC0\xAF 2\nlater 3\n' > "$text/bom-and-bad-word"
printf 'QZDICT1' > "$text/seven-magic-bytes"
{ head -c 4094 /dev/zero | tr '\0' 'x'; printf '\xE4\xB8\xAD 9\nx\n'; } > "$text/cut-inside-character"

"$qzdict" build "$text/words" "$bin/base" > /dev/null
"$qzdict" build --entries "$text/words" "$bin/base-and-entries" > /dev/null
"$qzdict" build --entries --no-dat "$text/repeats" "$bin/entries-only" > /dev/null
"$qzdict" build "$text/repeats" "$bin/latin" > /dev/null
printf 'QZDICT1\0\0\0\0\0\0\0\0\0\0\0\0\0' > "$bin/zero-counts"
head -c 19 "$bin/zero-counts" > "$bin/nineteen-bytes"
size=$(stat -c %s "$bin/base-and-entries")
head -c $((size - 5)) "$bin/base-and-entries" > "$bin/cut-in-last-entry"
head -c 100 "$bin/base" > "$bin/cut-in-block"
# code_count 4294967295 in a 100-byte file
{ printf 'QZDICT1\0\xFF\xFF\xFF\xFF'; tail -c +13 "$bin/cut-in-block"; } > "$bin/huge-code-count"
# one entry whose word is an overlong '/', after one good entry
printf 'QZDICT1\0\0\0\0\0\0\0\0\0\2\0\0\0\2\0\7\0\0\0\x80\x3Fab\2\0\0\0\0\0\xC0\x7F\xC0\xAF' \
  > "$work/bad-entry"
cp "$work/bad-entry" "$bin/ill-formed-entry"
