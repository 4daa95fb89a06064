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

specs=()
for records in ${counts//,/ }; do
    read -r csv csv_size < <("$bench" --records "$records" --dir "$work/$records" csv-file)
    read -r table table_size < <("$bench" --records "$records" --dir "$work/$records" table-file)
    echo "Generated $records records: CSV $csv_size bytes, table file $table_size bytes"
    specs+=("$records:$csv:$table")
done
"$python" "$here/csv_compare.py" "$zds" "$work" "$runs" "${specs[@]}"
