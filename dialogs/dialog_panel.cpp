/*
 * Creates the raised frame, named Panel1, that dialogs lay controls on.
 */
#include "dialogs/dialog_panel.h"

#include <QFrame>

QFrame* NewRaisedPanel(QWidget* dialog) {
    auto* panel = new QFrame(dialog);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}
