#include "app/editor.h"

#include <QCoreApplication>

#include "app/interface_texts.h"

Editor::Editor(Prompts& prompts)
    : MainForm(prompts),
      dm1(),
      fmNewTable(&MainForm),
      fmEditTable(&MainForm),
      AboutBox(&MainForm),
      fmTextInput(&MainForm),
      fmCSVExport(&MainForm) {
    MainForm.Attach(&dm1, &AboutBox, &fmTextInput, &fmCSVExport);
    MainForm.AttachStructureDialogs(&fmNewTable, &fmEditTable);
    UnplacedTexts = ApplyInterfaceTexts({&MainForm, &fmEditTable, &fmNewTable, &fmTextInput, &fmCSVExport});
}

Editor::~Editor() {
    // The grid and the navigator let go of dsZDS before the data module goes.
    MainForm.Detach();
}
