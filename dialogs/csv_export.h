// The CSV export settings dialog: delimiter, quoting, line breaks in cells, encoding.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "csv/csv_settings.h"

// Single instance "fmCSVExport", created at start-up and hidden (not destroyed) between uses, so the settings
// chosen for one export are offered again for the next, also after Cancel. The caller reads the chosen
// settings with Settings() after exec() accepts; the controls are for the dialog itself and for tests that
// drive it as the user does.
class TfmCSVExport : public QDialog {
    Q_OBJECT
  public:
    explicit TfmCSVExport(QWidget* parent = nullptr);

    // Shows the settings in the controls.
    void SetSettings(const zds::CsvExportSettings& settings);
    // The settings the controls show. An emptied delimiter box gives no delimiter (the comma).
    zds::CsvExportSettings Settings() const;

    QCheckBox* cbWithColumns = nullptr;
    QLineEdit* edDelimiter = nullptr;
    QCheckBox* cbAlwaysQuotes = nullptr;
    QCheckBox* cbQuoteEmptyCells = nullptr;
    QCheckBox* cbMultiLine = nullptr;
    QRadioButton* rbAnsi = nullptr;
    QRadioButton* rbUnicode = nullptr;
    QLabel* lSeperator = nullptr;
    QLabel* lCoding = nullptr;
    QPushButton* bbOK = nullptr;
    QPushButton* bbCancel = nullptr;

    // Shows the start-up defaults; run by the constructor.
    void FormCreate();

  public slots:
    void edDelimiterChange();
    void cbAlwaysQuotesClick();
};
