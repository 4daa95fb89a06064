// The about box: program name, version, author line and licence word.
#pragma once

#include <QDialog>

class QShowEvent;
class QWidget;

// Single instance "AboutBox", created at start-up and shown modally from Help > About.
class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;
};
