// The CSV export settings dialog: delimiter, quoting, line breaks in cells, encoding.
#pragma once

// The controls are public for the caller to read (the encoding is only in rbUnicode/rbAnsi), so their classes
// come with this header.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

// Single instance "fmCSVExport", created at start-up and hidden (not destroyed) between uses, so the settings
// chosen for one export are offered again for the next. The public values follow the controls through the
// click/change handlers; the caller reads them (and rbUnicode/rbAnsi for the encoding) after exec() accepts.
class TfmCSVExport : public QDialog {
    Q_OBJECT
  public:
    explicit TfmCSVExport(QWidget* parent = nullptr);

    bool FirstRowHeaders = true;
    QString Delimiter =
        QStringLiteral(";");  // at most one character; may be empty if the user clears the box
    bool AlwaysQuotes = false;
    bool QuoteEmptyCells = false;
    bool MultiLineCells = false;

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

    // Sets the start-up defaults in the values and the controls; run by the constructor.
    void FormCreate();

  public slots:
    void cbWithColumnsClick();
    void edDelimiterChange();
    void cbAlwaysQuotesClick();
    void cbQuoteEmptyCellsClick();
    void cbMultiLineClick();
};
