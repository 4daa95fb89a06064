// The text dialog: edits one long cell text in a multi-line box.
#pragma once

// The controls are public for the caller and the start-up texts, so their classes come with this header.
#include <QCheckBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>

class QHideEvent;

// Single instance "fmTextInput", created at start-up and hidden (not destroyed) between uses, so the
// word-wrap choice, the size and the position carry over from one call to the next.
class TfmTextInput : public QDialog {
    Q_OBJECT
  public:
    explicit TfmTextInput(QWidget* parent = nullptr);

    QCheckBox* chkbWordWrap = nullptr;
    QPlainTextEdit* mFieldText = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btCancel = nullptr;

    // Puts text into the box with every line break (CR, LF or CR LF) made CR LF, sets the window caption, and
    // limits what typing and pasting may add to sizeLimit characters, a line break counting two (0: no
    // limit). The text given here is never cut, even when it is already longer than the limit.
    void Prepare(const QString& caption, const QString& text, int sizeLimit);

    // The box's text with CR LF line breaks, exactly as held (no trimming, no cut).
    QString Text() const;

    // The limit set by the last Prepare, in characters with a line break counting two; 0 means none.
    int SizeLimit() const { return sizeLimit_; }

  public slots:
    void chkbWordWrapClick();

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    int sizeLimit_ = 0;
};
