// zds-import-bench: figures of the CSV import window and command. For a large file (1 GiB by default,
// written once into the folder): from the chosen file to the settings window painted, a re-split after a
// change of delimiter (median of 9), the switch to the fixed mode (one pass over the file) and a re-split
// after a ruler click. For the benchmark CSV of zds-bench (1M records): from OK to the imported table
// painted in the main window's grid.
//
//   zds-bench --records 1000000 --dir D csv-file
//   QT_QPA_PLATFORM=offscreen zds-import-bench --dir D [--big-mb N]
//
// The large file is D/import-big.csv; it is kept for the next run and may be removed afterwards.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/editor.h"
#include "csv/csv_import.h"
#include "csv/sheet_table.h"
#include "paint_watch.h"
#include "tests/gui/scripted_prompts.h"
#include "widgets/data_grid.h"
#include "widgets/prompts.h"

namespace {

// CPU time of the process: on a machine shared with other work the wall time waits for the processor,
// this does not.
double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A step whose paint has not come after this long is measured as this long.
constexpr double kPaintLimitMs = 20000;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Lines of the shape of the benchmark CSV, repeated up to the size.
void WriteBigFile(const std::string& path, long long megabytes) {
    std::string block;
    for (int i = 0; block.size() < (std::size_t{4} << 20); ++i)
        block += std::to_string(i) + ";Miller, Anna;Berlin;some words of a comment " + std::to_string(i * 7) +
                 ";12345,67;2020-01-02;Wahr;R00001234\r\n";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    for (long long written = 0; written < megabytes << 20; written += static_cast<long long>(block.size()))
        std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
}

void Print(const char* what, double ms, const char* goal) {
    std::printf("  %-58s %9.1f ms   (goal %s)\n", what, ms, goal);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::string dir = ".";
    long long bigMb = 1024;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--big-mb" && i + 1 < argc)
            bigMb = std::atoll(argv[++i]);
    }

    const std::string big = dir + "/import-big.csv";
    if (QFile(QString::fromStdString(big)).size() < (bigMb << 20)) {
        std::printf("writing %lld MiB to %s ...\n", bigMb, big.c_str());
        WriteBigFile(big, bigMb);
    }
    std::printf("== Import window over %s (%.0f MiB)\n", big.c_str(),
                static_cast<double>(QFile(QString::fromStdString(big)).size()) / (1 << 20));
    {
        zds::CsvSheet sheet;
        const auto start = Clock::now();
        CsvImportForm form(sheet, [](const std::function<void()>& body) { body(); });
        PaintWatch watch;
        form.GridPreview->viewport()->installEventFilter(&watch);
        form.Prepare(big, {});
        form.show();
        WaitForPaint(watch, 0, kPaintLimitMs);
        Print("file chosen -> settings window painted", MsSince(start), "< 200 ms");

        std::vector<double> resplits;
        QRadioButton* buttons[] = {form.rdbDel3, form.rdbAutomatic, form.rdbDel1};
        for (int i = 0; i < 9; ++i) {
            const int before = watch.paints;
            const auto t = Clock::now();
            buttons[i % 3]->click();
            WaitForPaint(watch, before, kPaintLimitMs);
            resplits.push_back(MsSince(t));
        }
        Print("re-split after a delimiter change (median of 9)", Median(resplits), "< 50 ms");

        int before = watch.paints;
        auto t = Clock::now();
        const double cpu = CpuMs();
        form.rdbFixed->click();
        WaitForPaint(watch, before, kPaintLimitMs);
        Print("switch to the fixed mode (one pass for the longest line)", MsSince(t), "-");
        Print("  the same in CPU time of the process", CpuMs() - cpu, "-");

        std::vector<double> rulerSplits;
        for (int i = 0; i < 9; ++i) {
            before = watch.paints;
            t = Clock::now();
            const QPoint at((5 + 7 * i) * form.Ruler->CharWidth() + 2, 20);
            QTest::mouseClick(form.Ruler, Qt::LeftButton, {}, at);
            WaitForPaint(watch, before, kPaintLimitMs);
            rulerSplits.push_back(MsSince(t));
        }
        Print("re-split after a ruler click (median of 9)", Median(rulerSplits), "< 50 ms");
        form.reject();
    }

    const std::string csv = dir + "/bench.csv";
    if (!QFile::exists(QString::fromStdString(csv))) {
        std::printf("no %s: run zds-bench --records 1000000 --dir %s csv-file first\n", csv.c_str(),
                    dir.c_str());
        return 0;
    }
    std::printf("== Import of %s\n", csv.c_str());
    {
        // The two steps of the core alone, for comparison.
        zds::CsvImportSettings settings;
        zds::CsvSheet sheet;
        auto t = Clock::now();
        zds::LoadImportSheet(settings, csv, sheet);
        Print("  reading the whole file (LoadImportSheet)", MsSince(t), "-");
        zds::Table table("cdsZDS1");
        t = Clock::now();
        zds::BuildImportTable(std::move(sheet), table);
        Print("  building the table (BuildImportTable)", MsSince(t), "-");
    }
    ScriptedPrompts prompts;
    Editor editor(prompts);
    TMainForm& main = editor.MainForm;
    main.resize(1000, 700);
    main.show();
    PaintWatch gridWatch;
    main.dbgZDS->viewport()->installEventFilter(&gridWatch);
    prompts.ExpectOpen(QString::fromStdString(csv));
    Clock::time_point okAt;
    double okCpu = 0;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<CsvImportForm*>(QApplication::activeModalWidget());
        if (!form) return;
        okAt = Clock::now();
        okCpu = CpuMs();
        form->btnOK->click();
    });
    const int before = gridWatch.paints;
    main.actCSVImport->trigger();
    WaitForPaint(gridWatch, before, kPaintLimitMs);
    Print("OK -> imported table painted in the grid", MsSince(okAt), "< 1000 ms");
    Print("  the same in CPU time of the process", CpuMs() - okCpu, "-");
    std::printf(
        "  records: %d, fields: %d, problems: %d\n", main.CurrentTable ? main.CurrentTable->RecordCount() : 0,
        main.CurrentTable ? main.CurrentTable->FieldCount() : 0, static_cast<int>(prompts.Problems().size()));
    return 0;
}
