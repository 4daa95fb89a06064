// The program entry: no command line, environment or settings are read.
#include <QApplication>

#include "app/editor.h"
#include "app/prompts.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The application name, not the display name: a display name would be appended to every window title.
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QtPrompts prompts;
    Editor editor(prompts);
    prompts.SetOwner(&editor.MainForm);
    editor.MainForm.show();
    return application.exec();
}
