#include "dialogs/csv_export.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include <algorithm>

#include "dialogs/dialog_panel.h"
namespace {

// Places a control at a fixed point and gives it at least the designed size, more where the current font
// needs it, so no caption is clipped when the designed face is not installed.
void Place(QWidget* control, int left, int top, int width, int height) {
    const QSize hint = control->sizeHint();
    control->setGeometry(left, top, std::max(width, hint.width()), std::max(height, hint.height()));
}

}  // namespace

TfmCSVExport::TfmCSVExport(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmCSVExport"));
    setWindowTitle(QStringLiteral("Export-Einstellungen"));
    setFixedSize(364, 288);

    QFrame* Panel1 = NewRaisedPanel(this);
    Panel1->setGeometry(8, 8, 348, 222);

    cbWithColumns = new QCheckBox(QStringLiteral("Kopfzeilen speichern"), Panel1);
    cbWithColumns->setObjectName(QStringLiteral("cbWithColumns"));
    Place(cbWithColumns, 24, 16, 250, 20);

    // The caption's width is the same for the designed and the English text, so the box beside it stays put;
    // the English text is right-aligned by its leading blanks.
    lSeperator = new QLabel(QStringLiteral("Trennzeichen:"), Panel1);
    lSeperator->setObjectName(QStringLiteral("lSeperator"));
    lSeperator->setGeometry(24, 52, 100, 20);
    edDelimiter = new QLineEdit(Panel1);
    edDelimiter->setObjectName(QStringLiteral("edDelimiter"));
    edDelimiter->setMaxLength(1);
    edDelimiter->setAlignment(Qt::AlignCenter);
    edDelimiter->setGeometry(128, 50, 32, 24);
    lSeperator->setBuddy(edDelimiter);

    cbAlwaysQuotes = new QCheckBox(QStringLiteral("Alle Felder in Anführungszeichen"), Panel1);
    cbAlwaysQuotes->setObjectName(QStringLiteral("cbAlwaysQuotes"));
    Place(cbAlwaysQuotes, 24, 90, 300, 20);
    cbQuoteEmptyCells = new QCheckBox(QStringLiteral("Leere Felder in Anführungszeichen"), Panel1);
    cbQuoteEmptyCells->setObjectName(QStringLiteral("cbQuoteEmptyCells"));
    Place(cbQuoteEmptyCells, 24, 118, 300, 20);
    cbMultiLine = new QCheckBox(QStringLiteral("Mit Zeilenumbruch"), Panel1);
    cbMultiLine->setObjectName(QStringLiteral("cbMultiLine"));
    Place(cbMultiLine, 24, 146, 300, 20);

    lCoding = new QLabel(QStringLiteral("Codierung:"), Panel1);
    lCoding->setObjectName(QStringLiteral("lCoding"));
    lCoding->setGeometry(24, 186, 100, 20);
    rbAnsi = new QRadioButton(QStringLiteral("ANSI"), Panel1);
    rbAnsi->setObjectName(QStringLiteral("rbAnsi"));
    Place(rbAnsi, 128, 186, 80, 20);
    rbUnicode = new QRadioButton(QStringLiteral("Unicode"), Panel1);
    rbUnicode->setObjectName(QStringLiteral("rbUnicode"));
    Place(rbUnicode, 216, 186, 100, 20);
    rbUnicode->setChecked(true);

    bbOK = new QPushButton(QStringLiteral("OK"), this);
    bbOK->setObjectName(QStringLiteral("bbOK"));
    bbOK->setGeometry(92, 244, 85, 30);
    bbOK->setDefault(true);
    bbCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));
    bbCancel->setGeometry(187, 244, 85, 30);

    // toggled and textChanged fire for changes made in code as well as by the user.
    connect(edDelimiter, &QLineEdit::textChanged, this, &TfmCSVExport::edDelimiterChange);
    connect(cbAlwaysQuotes, &QCheckBox::toggled, this, &TfmCSVExport::cbAlwaysQuotesClick);
    connect(bbOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

void TfmCSVExport::FormCreate() {
    SetSettings(zds::CsvExportSettings());
}

void TfmCSVExport::SetSettings(const zds::CsvExportSettings& settings) {
    cbWithColumns->setChecked(settings.FirstRowHeaders);
    edDelimiter->setText(settings.Delimiter ? QString::fromUcs4(&*settings.Delimiter, 1) : QString());
    cbAlwaysQuotes->setChecked(settings.AlwaysQuotes);
    cbQuoteEmptyCells->setEnabled(!settings.AlwaysQuotes);
    cbQuoteEmptyCells->setChecked(settings.QuotesEmptyCells());
    cbMultiLine->setChecked(settings.MultiLineCells);
    (settings.Unicode ? rbUnicode : rbAnsi)->setChecked(true);
}

zds::CsvExportSettings TfmCSVExport::Settings() const {
    zds::CsvExportSettings settings;
    settings.FirstRowHeaders = cbWithColumns->isChecked();
    const QList<uint> delimiter = edDelimiter->text().toUcs4();
    if (delimiter.isEmpty())
        settings.Delimiter.reset();
    else
        settings.Delimiter = static_cast<char32_t>(delimiter.constFirst());
    settings.AlwaysQuotes = cbAlwaysQuotes->isChecked();
    settings.QuoteEmptyCells = cbQuoteEmptyCells->isChecked();
    settings.MultiLineCells = cbMultiLine->isChecked();
    settings.Unicode = rbUnicode->isChecked();
    return settings;
}

void TfmCSVExport::edDelimiterChange() {
    // The box's maximum length counts UTF-16 units, so a character beyond the basic plane typed or pasted
    // into it leaves only its first half: no character at all, and one that no file encoding can write. The
    // box is emptied instead, as if nothing had been typed.
    const QString text = edDelimiter->text();
    if (text.size() == 1 && text[0].isSurrogate()) {
        const QSignalBlocker quiet(edDelimiter);
        edDelimiter->clear();
    }
}

void TfmCSVExport::cbAlwaysQuotesClick() {
    // Quoting every field quotes the empty ones too, so that box shows it ticked and cannot be changed
    // meanwhile; unticking "all" unticks it again.
    const bool all = cbAlwaysQuotes->isChecked();
    if (all || !cbQuoteEmptyCells->isEnabled()) cbQuoteEmptyCells->setChecked(all);
    cbQuoteEmptyCells->setEnabled(!all);
}
