// The program entry. The one argument it reads is a file to open at start-up; no environment or settings
// are read.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include "app/editor.h"
#include "widgets/prompts.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The application name, not the display name: a display name would be appended to every window title.
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QtPrompts prompts;
    Editor editor(prompts);
    prompts.SetOwner(&editor.MainForm);
    editor.MainForm.show();
    // "zds-editor FILE" opens FILE as File > Open would, once the window is up; a failure leaves the empty
    // window with the usual message.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1 && !arguments.at(1).isEmpty()) {
        const QString path = QFileInfo(arguments.at(1)).absoluteFilePath();
        TMainForm& form = editor.MainForm;
        QTimer::singleShot(0, &form,
                           [&form, path] { form.RunCommand([&form, path] { form.OpenFile(path); }); });
    }
    return application.exec();
}
