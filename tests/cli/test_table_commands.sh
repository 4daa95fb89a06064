#!/usr/bin/env bash
# The zds tool's table commands: build -> table file -> info/dump, in both encodings, and the errors a
# user can run into (missing, refused, unbuildable and undecodable files, bad JSON, misuse).
# Usage: bash test_table_commands.sh ZDS_BINARY FIXTURES_DIR
. "$(dirname "$0")/harness.sh" "$@"

# --- build, then read back: the table's storing rules and the file's documented type changes --------
# Built through the table: Code (size 4) cuts "ABCDEFG" and drops the trailing blanks of "x  ".
# Read back: Integer becomes Number, String sizes become the longest value + 16, the text null stays text.
run build "$fx/table.json" "$tmp/table.zds"
expect_ok "build"
same "no loss warning in UTF-8" "" "$err"
crlf=$'\r\n'
same "built file bytes" "$(printf '\xef\xbb\xbf')/* Zorvan Data Sheet 1.0 */${crlf}zorSheets[zorSheets.length] = new Array(${crlf}\"Name\",\"Qty\",\"Price\",\"Paid\",\"Code\",${crlf}\"Ann\",3,2.5,true,\"A1\",${crlf}\"Müller; \\\"Jo\\\"\\\\x\",-1,1E-5,false,\"ABCD\",${crlf}\"two${crlf}lines €😀\",null,1500,null,\"x\",${crlf}null,2147483647,-0.125,true,\"\",${crlf}\"null\",0,null,false,null,${crlf}5);${crlf%?}" "$(cat "$tmp/table.zds")"

fields='{"fields":[{"name":"Name","type":"String","size":30},{"name":"Qty","type":"Number"},{"name":"Price","type":"Number"},{"name":"Paid","type":"Boolean"},{"name":"Code","type":"String","size":20}]'
dump="$fields"',"records":[
["Ann","3","2.5",true,"A1"],
["Müller; \"Jo\"\\x","-1","1E-5",false,"ABCD"],
["two\r\nlines €😀",null,"1500",null,"x"],
[null,"2147483647","-0.125",true,""],
["null","0",null,false,null]]}'

run info "$tmp/table.zds"
expect_ok "info"
same "info output" "$fields"',"recordCount":5}' "$out"

run dump "$tmp/table.zds"
expect_ok "dump"
same "dump output" "$dump" "$out"

# A dump is a valid build input, and building from it reproduces the same table.
printf '%s\n' "$out" >"$tmp/dump.json"
run build "$tmp/dump.json" "$tmp/again.zds"
expect_ok "build from a dump"
run dump "$tmp/again.zds"
same "dump -> build -> dump" "$dump" "$out"

# --- ANSI: Windows-1252 without byte-order mark; a character it lacks becomes "?" -------------------
run build "$fx/table.json" "$tmp/ansi.zds" --encoding ansi
expect_ok "build --encoding ansi"
same "ANSI loss warning" 'zds: warning: 1 character cannot be written in ANSI and become "?": "😀"' "$err"
checks=$((checks + 1))
[ "$(head -c 3 "$tmp/ansi.zds" | od -An -tx1 | tr -d ' ')" = "2f2a20" ] || fail "ANSI file starts with a byte-order mark"
run dump "$tmp/ansi.zds" --encoding ansi
expect_ok "dump --encoding ansi"
same "ANSI values" '["two\r\nlines €?",null,"1500",null,"x"],' "$(sed -n 4p <<<"$out")"
same "ANSI name" '["Müller; \"Jo\"\\x","-1","1E-5",false,"ABCD"],' "$(sed -n 3p <<<"$out")"

# --- errors -------------------------------------------------------------------------------------------
nomap="Keine Zuordnung für Unicode-Zeichen in der Multibyte-Zielcodeseite vorhanden"
run dump "$fx/ansi_umlaut.zds"
expect_error "ANSI bytes read as UTF-8" "$nomap"
run info "$fx/ansi_umlaut.zds" --encoding=ansi
expect_ok "the same file read as ANSI"
same "ANSI fixture" '{"fields":[{"name":"Name","type":"String","size":22}],"recordCount":1}' "$out"

run info "$tmp/missing.zds"
expect_error "missing file" "Datei $tmp/missing.zds kann nicht geöffnet werden."
run dump "$fx/refused.zds"
expect_error "refused file" "Error opening the file: $fx/refused.zds
The field count 2 does not match the values: the last record holds 1 of them."
run info "$fx/duplicate_names.zds"
expect_error "unbuildable file (names equal but for case)" "Error opening the file: $fx/duplicate_names.zds
Two fields have the name \"price\" (letter case aside)."

# A failed build leaves an existing output file as it was.
printf 'keep me' >"$tmp/kept.zds"
build_error() {  # NAME JSON MESSAGE
    printf '%s' "$2" >"$tmp/in.json"
    run build "$tmp/in.json" "$tmp/kept.zds"
    expect_error "$1" "$3"
    same "$1: output untouched" "keep me" "$(cat "$tmp/kept.zds")"
}
build_error "malformed JSON" '{"fields": [' "$tmp/in.json: [json.exception.parse_error"
build_error "unknown type" '{"fields":[{"name":"A","type":"Text"}]}' 'unknown type "Text"'
build_error "no fields" '{"fields":[]}' "cdsZDS1: Es wurden keine Felder definiert.  Datenmenge kann nicht erzeugt werden"
build_error "names equal but for case" '{"fields":[{"name":"Price","type":"Number"},{"name":"price","type":"Number"}]}' \
    "Doppelter Name 'price' in TFieldDefs"
build_error "value count" '{"fields":[{"name":"A","type":"Number"}],"records":[["1",2]]}' \
    "record 1 has 2 values, the table has 1 fields"
build_error "value of the wrong kind" '{"fields":[{"name":"A","type":"Boolean"}],"records":[[true],["yes"]]}' \
    'record 2, field "A": a Boolean value is true, false or null, not "yes"'
build_error "number text" '{"fields":[{"name":"A","type":"Number"}],"records":[["1,5"]]}' 'record 1, field "A"'
build_error "number beyond a double" '{"fields":[{"name":"A","type":"Number"}],"records":[[1e400]]}' \
    "$tmp/in.json: [json.exception.out_of_range.406]"
build_error "integer range" '{"fields":[{"name":"A","type":"Integer"}],"records":[[2147483648]]}' 'record 1, field "A"'
run build "$tmp/none.json" "$tmp/kept.zds"
expect_error "missing JSON file" "Datei $tmp/none.json kann nicht geöffnet werden."

# --- progress: a line on stderr only when stderr is a terminal ------------------------------------------
run info "$tmp/table.zds"
same "no progress line when stderr is no terminal" "" "$err"
if command -v script >/dev/null; then
    # script gives the command a terminal; the line is written with carriage returns and wiped at the end.
    shown=$(script -qec "\"$zds\" info \"$tmp/table.zds\" >/dev/null" /dev/null | tr '\r' '\n')
    checks=$((checks + 1))
    [[ "$shown" == *"Reading $tmp/table.zds... 0%"* ]] || fail "progress line on a terminal: $shown"
fi

# --- usage ----------------------------------------------------------------------------------------------
run --help
expect_ok "--help"
[[ "$out" == Usage:* ]] || fail "--help prints the usage on stdout"
run
checks=$((checks + 1))
[ "$status" -eq 1 ] && [[ "$err" == Usage:* ]] || fail "no arguments: usage on stderr and exit status 1"
run frobnicate x
expect_error "unknown command" 'unknown command "frobnicate"'
run info "$tmp/table.zds" --encoding latin1
expect_error "bad encoding" "--encoding is utf8 or ansi"
run info "$tmp/table.zds" --bogus
expect_error "unknown option" "unknown option --bogus"
run dump
expect_error "missing argument" "expected FILE"

echo "test_table_commands: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
