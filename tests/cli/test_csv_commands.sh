#!/usr/bin/env bash
# The zds tool's CSV commands: export-csv (the bytes, and the file read back), read-csv, read-fixed and
# import-csv with their main options and errors.
# Usage: bash test_csv_commands.sh ZDS_BINARY FIXTURES_DIR
. "$(dirname "$0")/harness.sh" "$@"

# --- export-csv ------------------------------------------------------------------------------------------
run build "$fx/table.json" "$tmp/table.zds"
expect_ok "build the table to export"

# Start-up settings: headers, ";", no quoting options, UTF-8 with byte-order mark. A cell holding the
# delimiter or a quotation mark is enclosed (marks doubled); a line break becomes a vertical tab.
run export-csv "$tmp/table.zds" "$tmp/default.csv"
expect_ok "export-csv"
same "exported bytes" "$(printf '\xef\xbb\xbfName;Qty;Price;Paid;Code\r\nAnn;3;2.5;Wahr;A1\r\n"M\xc3\xbcller; ""Jo""\\x";-1;1E-5;Falsch;ABCD\r\n"two\vlines \xe2\x82\xac\xf0\x9f\x98\x80";;1500;;x\r\n;2147483647;-0.125;Wahr;\r\nnull;0;;Falsch;\r\n' | hex)" \
    "$(hex <"$tmp/default.csv")"

records='["Ann","3","2.5","Wahr","A1"],
["Müller; \"Jo\"\\x","-1","1E-5","Falsch","ABCD"],
["two\r\nlines €😀","","1500","","x"],
["","2147483647","-0.125","Wahr",""],
["null","0","","Falsch",""]]}'
run read-csv "$tmp/default.csv" --delimiter ';'
expect_ok "read-csv of the export"
same "export read back" '{"rowCount":6,"colCount":5,"rows":[
["Name","Qty","Price","Paid","Code"],
'"$records" "$out"

# Every option at once: comma, all cells quoted, line breaks kept, no headers, Windows-1252 ("?" for 😀).
run export-csv "$tmp/table.zds" "$tmp/options.csv" --delimiter , --always-quotes --multiline --no-headers --ansi
expect_ok "export-csv with options"
same "ANSI export loss warning" 'zds: warning: 1 character cannot be written in ANSI and become "?": "😀"' "$err"
same "ANSI export starts without byte-order mark" '22416e6e22' "$(head -c 5 "$tmp/options.csv" | hex)"
run read-csv "$tmp/options.csv"
expect_ok "read-csv (automatic delimiter) of the export with options"
same "export with options read back" '{"rowCount":5,"colCount":5,"rows":[
'"${records/😀/?}" "$out"

run export-csv "$tmp/table.zds" "$tmp/comma.csv" --delimiter '' --no-headers
same "an empty delimiter means the comma" 'Ann,3,2.5,Wahr,A1' "$(sed -n 1p "$tmp/comma.csv" | tr -d '\r' | tail -c +4)"
run export-csv "$tmp/table.zds" "$tmp/x.csv" --delimiter ';;'
expect_error "two-character delimiter" "--delimiter needs one character"
run export-csv "$fx/refused.zds" "$tmp/x.csv"
expect_error "export of a refused file" "Error opening the file: $fx/refused.zds"

# --- read-csv ---------------------------------------------------------------------------------------------
sample='["id","name","note"],
["1","Ann","a;b"],
["2","Bob","say \"hi\""],
["3","Cy","two\r\nlines"]]}'
run read-csv "$fx/sample.csv"
expect_ok "read-csv"
same "read-csv: quoted delimiter, doubled marks, line break, leading blanks" \
    '{"rowCount":4,"colCount":3,"rows":[
'"$sample" "$out"
run read-csv "$fx/sample.csv" --start-row 1 --max-lines 2 --delimiter ';'
same "read-csv --start-row 1 --max-lines 2" '{"rowCount":3,"colCount":3,"rows":[
["","",""],
["id","name","note"],
["1","Ann","a;b"]]}' "$out"
printf 'a\xc2\xa6b\xc2\xa6c\r\n1\xc2\xa62\r\n' >"$tmp/broken_bar.txt"
run read-csv "$tmp/broken_bar.txt" --delimiter '¦'
same "non-ASCII delimiter, padded rows" '{"rowCount":2,"colCount":3,"rows":[
["a","b","c"],
["1","2",""]]}' "$out"
: >"$tmp/empty.csv"
run read-csv "$tmp/empty.csv"
expect_error "empty file" "File is empty"
printf '\xef\xbb\xbfa;\xfc\r\n' >"$tmp/bad.csv"
run read-csv "$tmp/bad.csv"
expect_error "bad UTF-8 after a byte-order mark" "Keine Zuordnung für Unicode-Zeichen in der Multibyte-Zielcodeseite vorhanden"
run read-csv "$tmp/missing.csv"
expect_error "missing CSV file" "Datei $tmp/missing.csv kann nicht geöffnet werden."
run read-csv "$fx/sample.csv" --start-row 2
expect_error "bad start row" "--start-row is 0 or 1"

# --- read-fixed -------------------------------------------------------------------------------------------
run read-fixed "$fx/fixed.txt" --cuts 0,4,14,24 --trim
expect_ok "read-fixed --trim"
same "read-fixed --trim" '{"rowCount":2,"colCount":3,"rows":[
["AB","Anna","Berlin"],
["CD","Bernd","Köln"]]}' "$out"
run read-fixed "$fx/fixed.txt" --cuts 14,0,4 --max-lines 1 --start-row 1
same "read-fixed untrimmed, cuts in any order" '{"rowCount":2,"colCount":2,"rows":[
["",""],
["AB  ","Anna      "]]}' "$out"
run read-fixed "$fx/fixed.txt"
expect_error "read-fixed without cuts" "read-fixed needs --cuts"
run read-fixed "$tmp/missing.txt" --cuts 0,1
expect_error "read-fixed of a missing file" "File $tmp/missing.txt not found"

# --- import-csv -------------------------------------------------------------------------------------------
# String fields sized to the longest data text + 16; the table file reads back to the same fields.
run import-csv "$fx/sample.csv" "$tmp/imported.zds"
expect_ok "import-csv"
run dump "$tmp/imported.zds"
same "import-csv with headers" '{"fields":[{"name":"id","type":"String","size":17},{"name":"name","type":"String","size":19},{"name":"note","type":"String","size":26}],"records":[
["1","Ann","a;b"],
["2","Bob","say \"hi\""],
["3","Cy","two\r\nlines"]]}' "$out"

run import-csv "$fx/sample.csv" "$tmp/noheaders.zds" --no-headers --delimiter auto --encoding ansi
expect_ok "import-csv --no-headers --encoding ansi"
run info "$tmp/noheaders.zds" --encoding ansi
same "import-csv --no-headers" '{"fields":[{"name":"Field1","type":"String","size":18},{"name":"Field2","type":"String","size":20},{"name":"Field3","type":"String","size":26}],"recordCount":4}' "$out"

run import-csv "$fx/fixed.txt" "$tmp/fixed.zds" --fixed 4,14 --no-headers
expect_ok "import-csv --fixed"
run dump "$tmp/fixed.zds"
same "import-csv --fixed (cut up to the longest line + 1, trimmed)" '{"fields":[{"name":"Field1","type":"String","size":18},{"name":"Field2","type":"String","size":21},{"name":"Field3","type":"String","size":22}],"records":[
["AB","Anna","Berlin"],
["CD","Bernd","Köln"]]}' "$out"
run import-csv "$fx/fixed.txt" "$tmp/short.zds" --fixed 4 --length 10 --no-headers
run dump "$tmp/short.zds"
same "import-csv --fixed --length" '{"fields":[{"name":"Field1","type":"String","size":18},{"name":"Field2","type":"String","size":21}],"records":[
["AB","Anna"],
["CD","Bernd"]]}' "$out"
# Markers at the line start and at the length cut nothing: the same two pieces.
run import-csv "$fx/fixed.txt" "$tmp/edges.zds" --fixed 10,0,4,4 --length 10 --no-headers
run dump "$tmp/edges.zds"
same "import-csv --fixed, markers at 0, at L and twice" '{"fields":[{"name":"Field1","type":"String","size":18},{"name":"Field2","type":"String","size":21}],"records":[
["AB","Anna"],
["CD","Bernd"]]}' "$out"

printf 'Name;NAME\r\n1;2\r\n' >"$tmp/dup.csv"
run import-csv "$tmp/dup.csv" "$tmp/dup.zds"
expect_error "import with names equal but for case" "Doppelter Name 'NAME' in TFieldDefs"
checks=$((checks + 1))
[ ! -e "$tmp/dup.zds" ] || fail "a failed import wrote its output file"
run import-csv "$fx/fixed.txt" "$tmp/x.zds" --fixed 4 --delimiter ';'
expect_error "--fixed with --delimiter" "--fixed and --delimiter exclude each other"

# A small file that would make a huge table: a first line of 2,000 delimiters pads every one-letter line
# to 2,000 cells. The import writes the table file as it reads, holding no table, so a budget of 64 MiB
# (318 MB for the table) does not stop it; only the fields are held, and a budget too small for them
# refuses the import before anything is written.
{
    printf '%2000s\r\n' '' | tr ' ' ';'
    for i in $(seq 20000); do printf 'x\r\n'; done
} >"$tmp/wide.csv"
ZDS_TABLE_BUDGET=67108864 run import-csv "$tmp/wide.csv" "$tmp/wide.zds"
expect_ok "import of a table beyond the memory, written as it is read"
checks=$((checks + 1))
[ "$(wc -l <"$tmp/wide.zds")" = 20004 ] && [ "$(tail -c 8 "$tmp/wide.zds")" = "$(printf '2000);\r\n')" ] ||
    fail "the wide import lacks records or fields"
ZDS_TABLE_BUDGET=100000 run import-csv "$tmp/wide.csv" "$tmp/wide2.zds"
expect_error "import of fields beyond the memory" \
    "Not enough memory for a table of 0 records and 2,000 fields"
checks=$((checks + 1))
[ ! -e "$tmp/wide2.zds" ] || fail "a refused import wrote its output file"
ZDS_TABLE_BUDGET=67108864 run build "$fx/table.json" "$tmp/small.zds"
expect_ok "build of a small table within the budget"
ZDS_TABLE_BUDGET=1000 run build "$fx/table.json" "$tmp/small.zds"
expect_error "build beyond the budget" "Not enough memory for a table of 5 records and 5 fields"

echo "test_csv_commands: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
