#!/usr/bin/env python3
"""Times zds import-csv / export-csv against Python's csv module and pandas on one CSV file.

Usage: csv_compare.py ZDS_BINARY CSV_FILE WORK_DIR

Each job runs as its own process; wall time and peak resident memory come from the operating system
(wait4), so the figures include start-up (the Python interpreter, importing pandas). The Python jobs
also report the time of the reading or writing alone. The results are checked, not only timed: the
imported table's record count and field types, the exported rows against the imported file's, and
the row count every peer job handled; a mismatch ends the script with an error.
"""
import csv
import itertools
import json
import os
import subprocess
import sys
import time

PY_CSV_READ = r"""
import csv, sys, time
t = time.perf_counter()
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    rows = list(csv.reader(f, delimiter=';'))
print(time.perf_counter() - t, len(rows))
"""

PY_CSV_WRITE = r"""
import csv, sys, time
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    rows = list(csv.reader(f, delimiter=';'))
t = time.perf_counter()
with open(sys.argv[2], 'w', newline='', encoding='utf-8-sig') as f:
    csv.writer(f, delimiter=';').writerows(rows)
print(time.perf_counter() - t, len(rows))
"""

PANDAS_READ = r"""
import sys, time
import pandas
t = time.perf_counter()
frame = pandas.read_csv(sys.argv[1], sep=';', dtype=str, keep_default_na=False, encoding='utf-8-sig')
print(time.perf_counter() - t, len(frame) + 1)
"""

PANDAS_WRITE = r"""
import sys, time
import pandas
frame = pandas.read_csv(sys.argv[1], sep=';', dtype=str, keep_default_na=False, encoding='utf-8-sig')
t = time.perf_counter()
frame.to_csv(sys.argv[2], sep=';', index=False, encoding='utf-8-sig')
print(time.perf_counter() - t, len(frame) + 1)
"""


def run_measured(argv):
    """Like run(), with the child's own peak RSS (ru_maxrss, kB) through os.wait4."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.read()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.stderr.write(err.decode(errors='replace'))
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(argv)}")
    return wall, usage.ru_maxrss * 1024 / 1e6, out.decode()


def read_rows(path):
    """The rows of a semicolon CSV file with a UTF-8 byte-order mark, one at a time."""
    with open(path, newline='', encoding='utf-8-sig') as f:
        yield from csv.reader(f, delimiter=';')


def count_rows(path):
    return sum(1 for _ in read_rows(path))


def check_table_file(zds, zds_file, rows):
    """The imported table: one String field per column and one record per row after the header."""
    proc = subprocess.run([zds, 'info', zds_file], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if proc.returncode != 0:
        raise SystemExit(f"zds info failed on the imported table: {proc.stderr.decode(errors='replace')}")
    info = json.loads(proc.stdout)
    if info['recordCount'] != rows - 1:
        raise SystemExit(f"the imported table has {info['recordCount']} records, the file {rows - 1}")
    if any(field['type'] != 'String' for field in info['fields']):
        raise SystemExit(f"the imported table has fields other than String: {info['fields']}")


def check_export(csv_file, out_csv):
    """The exported file holds the imported file's rows: the same cells in the same order, the header
    included. Without its multi-line option the export marks a line break within a cell with a vertical
    tab, or keeps it as a bare LF in a quoted cell: any of these counts as the line break."""
    def cells(row):
        return None if row is None else [c.replace('\r\n', '\n').replace('\v', '\n') for c in row]

    mismatches = 0
    rows = 0
    for rows, (given, exported) in enumerate(itertools.zip_longest(read_rows(csv_file), read_rows(out_csv)), 1):
        expected, exported = cells(given), cells(exported)
        if exported != expected:
            mismatches += 1
            if mismatches <= 5:
                print(f"  export mismatch in row {rows}: {exported!r} for {expected!r}", file=sys.stderr)
    if mismatches:
        raise SystemExit(f"the zds export differs from the imported file in {mismatches} of {rows} rows")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    zds, csv_file, work = sys.argv[1:]
    size_mb = os.path.getsize(csv_file) / 1e6
    zds_file = os.path.join(work, 'compare.zds')
    out_csv = os.path.join(work, 'compare-out.csv')
    py = sys.executable

    rows = count_rows(csv_file)
    jobs = {}
    jobs['zds import-csv'] = run_measured([zds, 'import-csv', csv_file, zds_file])
    check_table_file(zds, zds_file, rows)
    jobs['zds export-csv'] = run_measured([zds, 'export-csv', zds_file, out_csv])
    export_mb = os.path.getsize(out_csv) / 1e6
    check_export(csv_file, out_csv)
    jobs['python csv read'] = run_measured([py, '-c', PY_CSV_READ, csv_file])
    jobs['python csv write'] = run_measured([py, '-c', PY_CSV_WRITE, csv_file, out_csv])
    try:
        jobs['pandas read_csv'] = run_measured([py, '-c', PANDAS_READ, csv_file])
        jobs['pandas to_csv'] = run_measured([py, '-c', PANDAS_WRITE, csv_file, out_csv])
    except SystemExit as e:
        print(f"pandas left out: {e}")
    # Every peer must have read or written every row, or its time is no comparison.
    for name, (_, _, out) in jobs.items():
        if name.startswith(('python', 'pandas')):
            fields = out.split()
            if len(fields) != 2 or int(fields[1]) != rows:
                raise SystemExit(f"{name} handled {fields[1:] or 'no'} rows, the file has {rows}")
    for path in (zds_file, out_csv):
        if os.path.exists(path):
            os.remove(path)

    print(f"CSV file: {size_mb:.1f} MB (the zds export writes {export_mb:.1f} MB)")
    print(f"{'job':<20}{'process s':>11}{'MB/s':>8}{'peak MB':>10}{'inner s':>10}")
    for name, (wall, peak, out) in jobs.items():
        inner = out.split()[0] if name.startswith(('python', 'pandas')) and out.split() else ''
        inner = f"{float(inner):.3f}" if inner else '-'
        print(f"{name:<20}{wall:>11.3f}{size_mb / wall:>8.0f}{peak:>10.0f}{inner:>10}")

    def ratio(a, b):
        if a in jobs and b in jobs:
            print(f"  {b} takes {jobs[b][0] / jobs[a][0]:.2f} x the time of {a}")

    print("Ratios (whole processes; zds import-csv also builds the table and writes the table file,")
    print("zds export-csv also loads the table file):")
    ratio('zds import-csv', 'python csv read')
    ratio('zds import-csv', 'pandas read_csv')
    ratio('zds export-csv', 'python csv write')
    ratio('zds export-csv', 'pandas to_csv')


if __name__ == '__main__':
    main()
