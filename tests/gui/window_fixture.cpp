/*
 * Supports the window tests by finding sample files, copying them into a per-test folder or
 * writing raw bytes there, closing modal windows a script leaves open, and building a shown editor
 * whose grid model a model tester watches. Copy and Write end the test program on failure rather
 * than returning an error. WhenModal only schedules its script, so it must be called before the
 * modal call whose event loop will run it.
 */
#include "window_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTimer>

#include "widgets/data_grid.h"

QString Fixture(const QString& name) {
    return QStringLiteral(ZDS_FIXTURES "/gui/") + name;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return file.readAll();
}

QString TestFolder::Copy(const QString& name, const QString& as) const {
    const QString target = filePath(as.isEmpty() ? name : as);
    // QFile::copy does not overwrite an existing file, so a copy left by an earlier call is
    // removed first.
    QFile::remove(target);
    if (!QFile::copy(Fixture(name), target)) qFatal("cannot copy fixture %s", qPrintable(name));
    // The copy gets owner read and write whatever permissions the sample had, so a test can save
    // over it.
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

QString TestFolder::Write(const QString& name, const QByteArray& bytes) const {
    const QString target = filePath(name);
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(target));
    return target;
}

std::unique_ptr<QObject> WhenModal(int& leftOpen, std::function<void(QWidget* modal)> during) {
    auto scope = std::make_unique<QObject>();
    // A zero-delay timer fires in the next event loop that runs, which is the modal window's; it
    // is parented to scope, so dropping scope cancels it.
    QTimer::singleShot(0, scope.get(), [&leftOpen, during = std::move(during)] {
        during(QApplication::activeModalWidget());
        // After the script, up to four still-open modal windows are closed, each counted in
        // leftOpen; rejecting a dialog ends its exec().
        for (int i = 0; i < 4; ++i) {
            QWidget* open = QApplication::activeModalWidget();
            if (!open) break;
            ++leftOpen;
            if (auto* dialog = qobject_cast<QDialog*>(open))
                dialog->reject();
            else
                open->close();
        }
    });
    return scope;
}

WindowSession::WindowSession() {
    // The tester is attached before the form is shown; its QtTest mode turns a broken model rule
    // into a test failure.
    tester = std::make_unique<QAbstractItemModelTester>(
        form.dbgZDS->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    form.show();
}

QAbstractItemModel* WindowSession::Model() const {
    return form.dbgZDS->model();
}

QString WindowSession::Cell(int row, int column) const {
    return Model()->data(Model()->index(row, column), Qt::DisplayRole).toString();
}

void WindowSession::Open(const QString& path) {
    prompts.ExpectOpen(path);
    form.actOpen->trigger();
}
