#include "csv/csv_settings.h"

namespace zds {

void CsvExportSettings::ApplyTo(CsvSheet& sheet) const {
    sheet.Delimiter = Delimiter;
    sheet.AlwaysQuotes = AlwaysQuotes;
    sheet.QuoteEmptyCells = QuotesEmptyCells();
    sheet.MultiLineCells = MultiLineCells;
}

}  // namespace zds
