#!/usr/bin/env python3
"""Times the zds tool's Open (zds info), CSV import and CSV export against Python's csv module and pandas.

Usage: csv_compare.py ZDS_BINARY WORK_DIR RUNS RECORDS:CSV_FILE:TABLE_FILE [...]

For each record count: the Open of the table file (zds info) against pandas read_csv(dtype=str) of the
same data as CSV (the table file exported by zds export-csv); zds import-csv (read, build, durable
write) against pandas' and the csv module's read of the generated CSV file; zds export-csv against
their writers. Each job runs as its own process RUNS times; the figures are the medians of wall time
and peak resident memory (the operating system's, through wait4), so they include start-up (the Python
interpreter, importing pandas). The machine may be shared: compare figures within one run. The results
are checked, not only timed: the imported table's record count and field types, the exported rows
against the imported file's, and the row count every peer job handled; a mismatch ends the script with
an error.
"""
import csv
import itertools
import json
import os
import statistics
import subprocess
import sys
import time

PY_CSV_READ = r"""
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    rows = list(csv.reader(f, delimiter=';'))
print(len(rows))
"""

PY_CSV_WRITE = r"""
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    rows = list(csv.reader(f, delimiter=';'))
with open(sys.argv[2], 'w', newline='', encoding='utf-8-sig') as f:
    csv.writer(f, delimiter=';').writerows(rows)
print(len(rows))
"""

PANDAS_READ = r"""
import sys
import pandas
frame = pandas.read_csv(sys.argv[1], sep=';', dtype=str, keep_default_na=False, encoding='utf-8-sig')
print(len(frame) + 1)
"""

PANDAS_WRITE = r"""
import sys
import pandas
frame = pandas.read_csv(sys.argv[1], sep=';', dtype=str, keep_default_na=False, encoding='utf-8-sig')
frame.to_csv(sys.argv[2], sep=';', index=False, encoding='utf-8-sig')
print(len(frame) + 1)
"""


def run_measured(argv):
    """Wall seconds, the child's own peak RSS in MB (ru_maxrss through os.wait4) and its output."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.read()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.stderr.write(err.decode(errors='replace'))
        raise SystemExit(f"failed ({code}): {' '.join(argv)}")
    return wall, usage.ru_maxrss * 1024 / 1e6, out.decode()


def median_of(runs, argv, rows=None):
    """Median wall seconds and peak MB of RUNS runs. With rows: the job prints how many rows it handled,
    which must be all of them, or its time is no comparison."""
    results = [run_measured(argv) for _ in range(runs)]
    if rows is not None:
        for _, _, out in results:
            if out.split() != [str(rows)]:
                raise SystemExit(f"{' '.join(argv[:2])} handled {out.split() or 'no'} rows, the file has {rows}")
    return statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)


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


def have_pandas(py):
    return subprocess.run([py, '-c', 'import pandas'], capture_output=True).returncode == 0


def measure(zds, work, runs, csv_file, table_file):
    """The jobs of one record count: name -> (seconds, peak MB, MB of input)."""
    py = sys.executable
    pandas = have_pandas(py)
    out_zds = os.path.join(work, 'compare.zds')
    out_csv = os.path.join(work, 'compare-out.csv')
    open_csv = os.path.join(work, 'open-as.csv')
    csv_mb = os.path.getsize(csv_file) / 1e6
    table_mb = os.path.getsize(table_file) / 1e6
    # The table file's data as CSV, for pandas' side of the Open.
    run_measured([zds, 'export-csv', table_file, open_csv])
    open_csv_mb = os.path.getsize(open_csv) / 1e6
    rows = count_rows(csv_file)
    open_rows = count_rows(open_csv)
    jobs = {}
    jobs['open: zds info'] = median_of(runs, [zds, 'info', table_file]) + (table_mb,)
    if pandas:
        jobs['open: pandas read_csv'] = median_of(runs, [py, '-c', PANDAS_READ, open_csv], open_rows) + (open_csv_mb,)
    jobs['import: zds import-csv'] = median_of(runs, [zds, 'import-csv', csv_file, out_zds]) + (csv_mb,)
    check_table_file(zds, out_zds, rows)
    if pandas:
        jobs['import: pandas read_csv'] = median_of(runs, [py, '-c', PANDAS_READ, csv_file], rows) + (csv_mb,)
    jobs['import: python csv read'] = median_of(runs, [py, '-c', PY_CSV_READ, csv_file], rows) + (csv_mb,)
    jobs['export: zds export-csv'] = median_of(runs, [zds, 'export-csv', out_zds, out_csv]) + (csv_mb,)
    check_export(csv_file, out_csv)
    if pandas:
        jobs['export: pandas to_csv'] = median_of(runs, [py, '-c', PANDAS_WRITE, csv_file, out_csv], rows) + (csv_mb,)
    jobs['export: python csv write'] = median_of(runs, [py, '-c', PY_CSV_WRITE, csv_file, out_csv], rows) + (csv_mb,)
    for path in (out_zds, out_csv, open_csv):
        if os.path.exists(path):
            os.remove(path)
    if not pandas:
        print("pandas left out: Debian's python3-pandas is not installed")
    return jobs


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    zds, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    counts = []
    for item in sys.argv[4:]:
        records, csv_file, table_file = item.split(':')
        counts.append((int(records), measure(zds, work, runs, csv_file, table_file)))

    names = list(counts[0][1].keys())
    width = 26
    print(f"Medians of {runs} runs, whole processes. MB = 10^6 bytes; peak x = peak memory / input size.")
    print(f"{'job':<{width}}" + ''.join(f"{f'{n:,} records':>36}" for n, _ in counts))
    print(f"{'':<{width}}" + ''.join(f"{'s':>9}{'MB/s':>8}{'peak MB':>10}{'peak x':>9}" for _ in counts))
    for name in names:
        line = f"{name:<{width}}"
        for _, jobs in counts:
            s, peak, mb = jobs[name]
            line += f"{s:>9.3f}{mb / s:>8.0f}{peak:>10.0f}{peak / mb:>9.2f}"
        print(line)

    def ratio(label, ours, theirs, aim):
        cells = []
        for n, jobs in counts:
            if ours in jobs and theirs in jobs:
                r = jobs[theirs][0] / jobs[ours][0]
                cells.append(f"{n:,}: {r:.1f} x{'' if r >= aim else ' (!)'}")
        if cells:
            print(f"  {label} (aim: at least {aim} x): " + ', '.join(cells))

    print("How much faster zds is (pandas' time / zds' time; (!) misses the aim):")
    ratio('Open against pandas read_csv of the same data', 'open: zds info', 'open: pandas read_csv', 10)
    ratio('CSV import against pandas read_csv', 'import: zds import-csv', 'import: pandas read_csv', 6)
    ratio('CSV export against pandas to_csv', 'export: zds export-csv', 'export: pandas to_csv', 1)
    print("Aims for the peak memory: Open at most 1.3 x the table file, CSV import at most 1.5 x the CSV file;")
    print("Open at least 400 MB/s.")


if __name__ == '__main__':
    main()
