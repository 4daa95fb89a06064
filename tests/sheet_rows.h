#pragma once
// Reading a CSV sheet in the tests: its rows as texts, and the message of a refusal.
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <string_view>

#include "csv/csv_sheet.h"
#include "text/error.h"

namespace zds::test {

inline QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Rows from `from` on (at most `count` of them; all with a negative count), each as its cells joined by "|".
// `shown`, where given, rewrites each cell first.
inline QStringList SheetRows(const CsvSheet& sheet, int from = 0, int count = -1,
                             QString (*shown)(const QString&) = nullptr) {
    QStringList rows;
    const int end = count < 0 ? sheet.RowCount() : std::min(sheet.RowCount(), from + count);
    for (int r = from; r < end; ++r) {
        QStringList cells;
        for (int c = 0; c < sheet.ColCount(); ++c) {
            const QString cell = Q(sheet.Cell(c, r));
            cells << (shown ? shown(cell) : cell);
        }
        rows << cells.join('|');
    }
    return rows;
}

// The message of the error `f` raises, or an empty text.
inline QString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace zds::test
