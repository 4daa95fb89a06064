// The program's long-lived instances, created in start-up order and kept until the program ends.
#pragma once

#include <QStringList>

#include "app/data_module.h"
#include "app/info_dlg.h"
#include "app/main.h"
#include "dialogs/csv_export.h"
#include "dialogs/edit_table.h"
#include "dialogs/new_table.h"
#include "dialogs/text_input.h"

class Prompts;

// Members are constructed in declaration order, which is the start-up order: the main window first (its
// creation handler runs before the data module exists), then the data module and the dialogs. The constructor
// then puts the English interface texts in place; nothing is shown yet. The dialogs are owned by the main
// window (modal over it) and hidden, never destroyed, between uses.
class Editor {
  public:
    explicit Editor(Prompts& prompts);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    TMainForm MainForm;
    Tdm1 dm1;
    TfmNewTable fmNewTable;
    TfmEditTable fmEditTable;
    TAboutBox AboutBox;
    TfmTextInput fmTextInput;
    TfmCSVExport fmCSVExport;

    // Rows of the text table that found no component; empty unless a window lost a control the table names.
    QStringList UnplacedTexts;
};
