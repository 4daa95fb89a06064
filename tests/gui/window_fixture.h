// What the window tests share: the sample files and a folder for copies of them, the editor with scripted
// prompts under a model tester, and scripts that run inside a modal window.
#pragma once

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "app/editor.h"
#include "scripted_prompts.h"

// A sample file of the window tests.
QString Fixture(const QString& name);
// The file's bytes, or "<unreadable>".
QByteArray ReadAll(const QString& path);

// One test's folder. Copy puts a sample in it, so saving never touches the sample; Write makes a file of
// the given bytes. Both end the program when they fail: the test could not mean anything.
class TestFolder : public QTemporaryDir {
  public:
    QString Copy(const QString& name, const QString& as = QString()) const;
    QString Write(const QString& name, const QByteArray& bytes) const;
};

// The base of a window test class: a fresh folder for each test function, and modal windows whose event
// loops go on when the main window closes.
class WindowTest : public QObject {
    Q_OBJECT

  protected:
    std::unique_ptr<TestFolder> dir_;

  private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() { dir_ = std::make_unique<TestFolder>(); }
    void cleanup() { dir_.reset(); }
};

// Runs `during` inside the event loop of the next modal window (a dialog's exec(), a message box), with
// that window. `during` records what it sees and closes the window; a window it leaves open (a check in
// it failed, say) is closed after it and counted in `leftOpen`, so that a failure never leaves a modal
// window waiting for ctest's timeout. Check the records and `leftOpen` once the modal call returned.
// Keep the result while the modal call runs: dropping it drops `during` should no window have come.
[[nodiscard]] std::unique_ptr<QObject> WhenModal(int& leftOpen, std::function<void(QWidget* modal)> during);

// The editor with scripted prompts, shown, and a model tester watching the grid's model throughout.
struct WindowSession {
    ScriptedPrompts prompts;
    Editor editor{prompts};
    TMainForm& form = editor.MainForm;
    std::unique_ptr<QAbstractItemModelTester> tester;

    WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    QAbstractItemModel* Model() const;
    // The text the grid shows in a cell.
    QString Cell(int row, int column) const;
    zds::Table& Table() const { return *form.CurrentTable; }
    // File > Open of `path` with no table shown, or after the save-first question was scripted.
    void Open(const QString& path);
};
