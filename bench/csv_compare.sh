#!/usr/bin/env bash
# Times the zds tool's Open (zds info), CSV import and CSV export against Python's csv module and pandas:
# the benchmark table as a table file and a generated CSV file (semicolons, quoted cells with
# delimiters, doubled quotation marks and line breaks), for each record count, median of RUNS runs.
#
#   bash bench/csv_compare.sh ZDS_BINARY ZDS_BENCH_BINARY [RECORDS[,RECORDS...]] [RUNS]
#   (default 100000,1000000 records, 5 runs)
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 4 ]; then
    echo "usage: $0 ZDS_BINARY ZDS_BENCH_BINARY [RECORDS[,RECORDS...]] [RUNS]" >&2
    exit 1
fi
zds=$(realpath "$1")
bench=$(realpath "$2")
counts=${3:-100000,1000000}
runs=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d -t zds-csv-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Debian's interpreter, which has Debian's pandas; another python3 first on the PATH may lack it.
python=${PYTHON:-/usr/bin/python3}
[ -x "$python" ] || python=python3

inputs=()
for records in ${counts//,/ }; do
    mkdir -p "$work/$records"
    for kind in csv-file table-file; do
        "$bench" --records "$records" --dir "$work/$records" "$kind" >"$work/$records/generated"
        read -r file size <"$work/$records/generated"
        if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" != "$size" ]; then
            echo "the benchmark $kind was not generated" >&2
            exit 1
        fi
        if [ "$kind" = csv-file ]; then csv=$file; else table=$file; fi
        echo "Generated $records records: $file ($size bytes)"
    done
    inputs+=("$records:$csv:$table")
done
"$python" "$here/csv_compare.py" "$zds" "$work" "$runs" "${inputs[@]}"
