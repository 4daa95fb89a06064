// The raised panel the program's dialogs lay their controls on.
#pragma once

class QFrame;
class QWidget;

// A raised panel frame on `dialog`, with the object name "Panel1" that each dialog's design gives it. The
// caller places it (a geometry or a layout).
QFrame* NewRaisedPanel(QWidget* dialog);
