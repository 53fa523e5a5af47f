#!/usr/bin/env bash
# Builds the launcher.ini fuzz target with clang and runs it for a fixed time.
# Exits non-zero when the fuzzer finds a crash, a leak, a sanitizer report or a
# setting that does not read back.
set -euo pipefail
. "$(dirname "$0")/../support/fuzz_run.sh"
kv_fuzz_start

corpus=$(kv_fuzz_corpus launcher_ini_fuzz)
# Seeds: the value, a section and a key of the file's own (each ended by a
# backslash and one more byte), the file in each encoding the launcher reads,
# and last one byte that picks the key to store.
utf16le() { printf '\xff\xfe'; printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }
utf16be() { printf '\xfe\xff'; printf '%s' "$1" | iconv -f UTF-8 -t UTF-16BE; }
text=$'[Loader]\r\nROM=C:\\games\\kelvane.z64\r\nVrStartup = "off"\r\n\r\n[Other]\r\nData=x\r\n'
{ printf 'on\\;Other\\;Data\\;'; printf '%s' "$text"; printf '\x03'; } > "$corpus/seed-plain"
{ printf '/home/k\xc3\xa9/rom.z64\\;loader\\;rom\\;'; printf '\xef\xbb\xbf%s' "$text"; printf '\x00'; } > "$corpus/seed-utf8"
{ printf ' spaced \\;Other\\;Data\\;'; utf16le "$text"; printf '\x02'; } > "$corpus/seed-utf16le"
{ printf '"quoted"\\;LOADER\\;vrstartup\\;'; utf16be "$text"; printf '\x01'; } > "$corpus/seed-utf16be"
printf 'auto\\;Loader\\;ROM\\;' > "$corpus/seed-empty-file"

kv_fuzz_run launcher_ini_fuzz -max_len=4096
