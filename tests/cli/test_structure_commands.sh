#!/usr/bin/env bash
# The zds tool's structure commands: sort, new and restructure, with table files and JSON on either side,
# the loss report of --check, and the refusals that leave OUT unwritten.
# Usage: bash test_structure_commands.sh ZDS_BINARY FIXTURES_DIR
. "$(dirname "$0")/harness.sh" "$@"

# Name (String 10), Qty (Integer), Price (String holding number texts), Paid (Boolean).
cat >"$tmp/in.json" <<'JSON'
{"fields":[{"name":"Name","type":"String","size":10},{"name":"Qty","type":"Integer"},
{"name":"Price","type":"String","size":10},{"name":"Paid","type":"Boolean"}],
"records":[["Bea",2,"n/a",true],["Al",-3,"1,5",null],["Cy",null,"2",false]]}
JSON

# --- new ------------------------------------------------------------------------------------------------
printf '%s' '[["Name","String","8"],["Qty","Integer","-----"],["Price","Number","-----"],["Paid","Boolean","x"],["When","Date","abc"]]' >"$tmp/new.json"
run new "$tmp/out.json" --rows "$tmp/new.json"
expect_ok "new to JSON"
same "new: the type texts" '{"fields":[{"name":"Name","type":"String","size":8},{"name":"Qty","type":"Integer"},{"name":"Price","type":"Number"},{"name":"Paid","type":"Boolean"},{"name":"When","type":"String","size":20}],"records":[]}' "$(cat "$tmp/out.json")"
run new "$tmp/out.zds" --rows "$tmp/new.json"
expect_ok "new to a table file"
same "new: the names line" '"Name","Qty","Price","Paid","When",' "$(sed -n 3p "$tmp/out.zds" | tr -d '\r')"

# --- sort -----------------------------------------------------------------------------------------------
run sort "$tmp/in.json" "$tmp/sorted.json" --field qty --descending
expect_ok "sort descending"
same "sort: records in the sorted order, nulls last" '["Bea",2,"n/a",true],
["Al",-3,"1,5",null],
["Cy",null,"2",false]]}' "$(tail -n 3 "$tmp/sorted.json")"
run sort "$tmp/in.json" "$tmp/sorted.zds" --field Qty
expect_ok "sort to a table file"
same "sort: the file's records" '"Cy",null,"2",false,|"Al",-3,"1,5",null,|"Bea",2,"n/a",true,' \
    "$(sed -n 4,6p "$tmp/sorted.zds" | tr -d '\r' | paste -sd'|')"

# --- restructure ----------------------------------------------------------------------------------------
# Price retyped to Integer and moved first, Name cut to 2, Qty to Number, Paid dropped, Feld5 inserted;
# the source sorted by Name as the screen would have shown it.
printf '%s' '[["Price","Price","Integer","-----"],["Name","N","String","2"],["Qty","Qty","Number","-----"],["","Feld5","String","32"]]' >"$tmp/rows.json"
run restructure "$tmp/in.json" "$tmp/changed.json" --rows "$tmp/rows.json" --sort Name
expect_ok "restructure"
same "restructure: fields and carried values" '{"fields":[{"name":"Price","type":"Integer"},{"name":"N","type":"String","size":2},{"name":"Qty","type":"Number"},{"name":"Feld5","type":"String","size":32}],"records":[
[2,"Al","-3",null],
[0,"Be","2",null],
[2,"Cy",null,null]]}' "$(cat "$tmp/changed.json")"
run restructure "$tmp/in.json" --rows "$tmp/rows.json" --check
expect_ok "restructure --check"
same "restructure --check: the loss report" '{"losses":[
{"field":"Price","kind":"notNumber","count":1,"examples":["'"'n/a'"'"]},
{"field":"Price","kind":"rounded","count":1,"examples":["'"'1,5'"'"]},
{"field":"N","kind":"cut","count":1,"examples":["'"'Bea'"'"]},
{"field":"Paid","kind":"dropped","count":2,"examples":["true","false"]}],
"lines":[
"Price: 1 text is not a number and becomes 0, e.g. '"'n/a'"'; 1 number is rounded to a whole number, e.g. '"'1,5'"'",
"N: 1 text is cut to 2 characters, e.g. '"'Bea'"'",
"Paid: 2 values are dropped with the field, e.g. true, false"]}' "$out"
checks=$((checks + 1))
[ ! -e "$tmp/checked.zds" ] || fail "--check wrote a file"

# --- refusals: message on stderr, exit status 1, OUT not written -----------------------------------------
printf 'keep me' >"$tmp/kept.json"
refused() {  # NAME MESSAGE ARGS...
    local name=$1 message=$2
    shift 2
    run "$@"
    expect_error "$name" "$message"
    same "$name: output untouched" "keep me" "$(cat "$tmp/kept.json")"
}
printf '%s' '[["A","String","abc"]]' >"$tmp/bad_size.json"
refused "new: size of letters" "'abc' ist kein gültiger Integerwert" new "$tmp/kept.json" --rows "$tmp/bad_size.json"
printf '%s' '[["Ä","String","8"],["ä","Number","-----"]]' >"$tmp/twice.json"
refused "new: a name twice" "Doppelter Name 'ä' in TFieldDefs" new "$tmp/kept.json" --rows "$tmp/twice.json"
ZDS_TABLE_BUDGET=1000 refused "new: beyond the memory" \
    "Not enough memory for a table of 0 records and 5 fields: it would need about" new "$tmp/kept.json" --rows "$tmp/new.json"
printf '%s' '[["Name","","String","8"]]' >"$tmp/empty_name.json"
refused "restructure: empty name" "cdsZDS2: Feld 1 hat keinen Namen" \
    restructure "$tmp/in.json" "$tmp/kept.json" --rows "$tmp/empty_name.json"
printf '%s' '[["Name","Name","String","-1"]]' >"$tmp/negative.json"
refused "restructure: negative size" "cdsZDS2: Ungültige Größe -1 für das Feld 'Name'" \
    restructure "$tmp/in.json" "$tmp/kept.json" --rows "$tmp/negative.json"
refused "sort: unknown field" "cdsZDS1: Das Feld 'Nope' wurde nicht gefunden" \
    sort "$tmp/in.json" "$tmp/kept.json" --field Nope
refused "restructure: unknown sort field" "cdsZDS1: Das Feld 'Nope' wurde nicht gefunden" \
    restructure "$tmp/in.json" "$tmp/kept.json" --rows "$tmp/rows.json" --sort Nope
refused "sort: missing file" "Datei $tmp/none.zds kann nicht geöffnet werden." \
    sort "$tmp/none.zds" "$tmp/kept.json" --field A
refused "sort: refused file" "Error opening the file: $fx/refused.zds" sort "$fx/refused.zds" "$tmp/kept.json" --field A
printf '%s' '[["A","String"]]' >"$tmp/short_row.json"
refused "new: a row of two texts" "row 1 must be an array of 3 texts" new "$tmp/kept.json" --rows "$tmp/short_row.json"
refused "new: no rows option" "--rows ROWS.json is needed" new "$tmp/kept.json"

echo "test_structure_commands: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
