#!/usr/bin/env bash
# Times the zds tool's CSV import and export against Python's csv module and pandas on one generated
# CSV file (semicolons, quoted cells with delimiters, doubled quotation marks and line breaks).
#
#   bash bench/csv_compare.sh ZDS_BINARY ZDS_BENCH_BINARY [RECORDS]     (default 1000000 records)
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 ZDS_BINARY ZDS_BENCH_BINARY [RECORDS]" >&2
    exit 1
fi
zds=$(realpath "$1")
bench=$(realpath "$2")
records=${3:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d -t zds-csv-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Debian's interpreter, which has Debian's pandas; another python3 first on the PATH may lack it.
python=${PYTHON:-/usr/bin/python3}
[ -x "$python" ] || python=python3

"$bench" --records "$records" --dir "$work" csv-file >"$work/generated"
read -r csv size <"$work/generated"
if [ ! -s "$csv" ] || [ "$(stat -c %s "$csv")" != "$size" ]; then
    echo "the benchmark CSV file was not generated" >&2
    exit 1
fi
echo "Generated $records records: $csv ($size bytes)"
"$python" "$here/csv_compare.py" "$zds" "$csv" "$work"
