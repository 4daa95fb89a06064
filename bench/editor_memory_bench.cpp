// zds-editor-memory-bench: the main window's memory on big tables. For every size, two table files of that
// many records are written (different values, about the same size); then every step runs in a child
// process of its own, in the real main window with its grid painted, and reports the process's peak
// resident memory (VmHWM) during the step:
//   open          File > Open of the first file into the empty window;
//   over          the first file open, then File > Open of the second over it (the save-first question
//                 answered No, the shown table unchanged since it was read);
//   over-changed  the same with one cell of the shown table changed first, so the shown table is the only
//                 copy of the user's work and stays in memory until the second file is complete;
//   import        File > Import CSV of the second table's CSV text into the empty window (OK in the
//                 settings window as it comes up);
//   import-over   the first file open, then File > Import CSV of the second table's CSV text over it (the
//                 question answered No, OK in the settings window as it comes up).
// The figure is the step's peak over the empty window's memory (shown, nothing open), divided by the
// size of the file the step opens: an Open alone and an Open over another table should come out alike.
// The window's memory before the step is printed beside it. The peak is reset at the start of a step through
// /proc/self/clear_refs; where that is not allowed the process's peak since its start is taken instead (then
// the over steps show at least the first Open's peak).
//
//   QT_QPA_PLATFORM=offscreen zds-editor-memory-bench [records ...]     (default: 100000 1000000)
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QTimer>

#include "app/editor.h"
#include "app/main.h"
#include "csv/csv_import.h"
#include "table/table_file.h"
#include "table/table_model.h"
#include "tests/gui/scripted_prompts.h"
#include "widgets/data_grid.h"

#include "bench_table.h"

namespace {

// A line of /proc/self/status in kB ("VmHWM", "VmRSS"); 0 when missing.
long long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atoll(line.c_str() + prefix.size());
    return 0;
}

// Makes the peak start again from the present resident size; false where the kernel does not allow it.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// The benchmark table of `variant` (the second file is another table of about the same size), as a file.
void WriteBenchFile(const std::string& path, int records, int variant) {
    zds::Table table("cdsZDS1");
    FillWindowBenchTable(table, records, variant);
    zds::WriteTableFile(path, zds::Encoding::UTF8, '"', table);
}

// The same table as semicolon-separated text with a header line, every cell as its text.
void WriteBenchCsv(const std::string& zdsPath, const std::string& csvPath) {
    zds::Table table("cdsZDS1");
    zds::LoadTableFile(zdsPath, zds::Encoding::UTF8, table);
    table.Open();
    std::ofstream out(csvPath, std::ios::binary);
    std::string line;
    for (int c = 0; c < table.FieldCount(); ++c) line += (c ? ";" : "") + table.Fields(c).FieldName();
    out << line << "\n";
    for (int r = 0; r < table.RecordCount(); ++r) {
        line.clear();
        for (int c = 0; c < table.FieldCount(); ++c) line += (c ? ";" : "") + table.AsStringAt(r, c);
        out << line << "\n";
    }
}

void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// One step in this process; prints "<empty kB> <before kB> <peak kB> <reset 0|1>", or a problem on stderr.
int RunStep(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString step = QString::fromLocal8Bit(argv[2]);
    const QString first = QString::fromLocal8Bit(argv[3]);
    const QString second = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    ScriptedPrompts prompts;
    Editor editor(prompts);
    TMainForm& form = editor.MainForm;
    form.show();
    Settle();
    const long long empty = StatusKb("VmRSS");

    const bool importsAlone = step == QLatin1String("import");
    if (step != QLatin1String("open") && !importsAlone) {
        form.RunCommand([&] { form.OpenFile(first); });
        Settle();
        if (step == QLatin1String("over-changed")) {
            zds::Table& table = *form.CurrentTable;
            table.Edit();
            table.Fields(0).SetAsString("changed");
            table.Post();
        }
    }
    const long long base = StatusKb("VmRSS");
    const bool reset = ResetPeak();
    if (step == QLatin1String("open")) {
        form.RunCommand([&] { form.OpenFile(first); });
    } else if (importsAlone || step == QLatin1String("import-over")) {
        if (!importsAlone) prompts.ExpectQuestion(false);
        QTimer::singleShot(0, &form, [] {
            if (auto* settings = qobject_cast<CsvImportForm*>(QApplication::activeModalWidget()))
                settings->btnOK->click();
        });
        form.OpenDroppedFile(second);
    } else {
        prompts.ExpectQuestion(false);
        prompts.ExpectOpen(second);
        form.actOpen->trigger();
    }
    Settle();
    const long long peak = StatusKb("VmHWM");
    const QString expected = step == QLatin1String("open")              ? first
                             : step.startsWith(QLatin1String("import")) ? QString()
                                                                        : second;
    if (!form.TableShown() || form.CurrentFileName != expected || !prompts.Problems().isEmpty()) {
        std::fprintf(stderr, "zds-editor-memory-bench: %s did not show %s\n", qPrintable(step),
                     qPrintable(expected));
        return 1;
    }
    std::printf("%lld %lld %lld %d\n", empty, base, peak, reset ? 1 : 0);
    return 0;
}

struct StepFigures {
    bool ok = false;
    long long empty = 0, before = 0, peak = 0;
    bool reset = false;
};

StepFigures RunChild(const QString& step, const QString& first, const QString& second) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral("--step"), step, first};
    if (!second.isEmpty()) args << second;
    child.start(QCoreApplication::applicationFilePath(), args);
    StepFigures f;
    if (!child.waitForFinished(-1) || child.exitCode() != 0) return f;
    const QStringList parts = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char(' '));
    if (parts.size() < 4) return f;
    f.empty = parts[0].toLongLong();
    f.before = parts[1].toLongLong();
    f.peak = parts[2].toLongLong();
    f.reset = parts[3].trimmed() == QLatin1String("1");
    f.ok = true;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--step") return RunStep(argc, argv);

    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100000, 1000000};

    QTemporaryDir dir;
    int failures = 0;
    bool allReset = true;
    std::printf("%-14s%10s%10s%12s%12s%12s%18s\n", "step", "records", "file MB", "empty MB", "before MB",
                "peak MB", "(peak-empty)/file");
    for (int records : sizes) {
        const QString first = dir.filePath(QStringLiteral("first-%1.zds").arg(records));
        const QString second = dir.filePath(QStringLiteral("second-%1.zds").arg(records));
        WriteBenchFile(first.toStdString(), records, 0);
        WriteBenchFile(second.toStdString(), records, 1);
        const QString csv = dir.filePath(QStringLiteral("second-%1.csv").arg(records));
        WriteBenchCsv(second.toStdString(), csv.toStdString());
        for (const char* step : {"open", "over", "over-changed", "import", "import-over"}) {
            const bool opensFirst = std::string(step) == "open";
            const bool imports = std::string(step).starts_with("import");
            const QString stepFile = opensFirst ? first : imports ? csv : second;
            const StepFigures f = RunChild(QLatin1String(step), first, opensFirst ? QString() : stepFile);
            if (!f.ok) {
                ++failures;
                std::fprintf(stderr, "zds-editor-memory-bench: %d records: step %s failed\n", records, step);
                continue;
            }
            allReset = allReset && f.reset;
            const double fileMb = static_cast<double>(QFileInfo(stepFile).size()) / (1024.0 * 1024.0);
            const double emptyMb = static_cast<double>(f.empty) / 1024.0;
            const double beforeMb = static_cast<double>(f.before) / 1024.0;
            const double peakMb = static_cast<double>(f.peak) / 1024.0;
            std::printf("%-14s%10d%10.1f%12.1f%12.1f%12.1f%18.2f\n", step, records, fileMb, emptyMb, beforeMb,
                        peakMb, (peakMb - emptyMb) / fileMb);
        }
    }
    if (!allReset)
        std::printf("(the peak could not be reset: each figure is the process's peak since its start)\n");
    return failures == 0 ? 0 : 1;
}
