#include "app/editor.h"

#include <QCoreApplication>

#include "app/interface_texts.h"

Editor::Editor(Prompts& prompts)
    : MainForm(prompts), dm1(), AboutBox(&MainForm), fmTextInput(&MainForm), fmCSVExport(&MainForm) {
    MainForm.Attach(&dm1, &AboutBox, &fmTextInput, &fmCSVExport);
    UnplacedTexts = ApplyInterfaceTexts({&MainForm, &fmTextInput, &fmCSVExport});
}

Editor::~Editor() {
    // The grid and the navigator let go of dsZDS before the data module goes.
    MainForm.Detach();
}
