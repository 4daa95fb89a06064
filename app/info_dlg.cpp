#include "app/info_dlg.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "dialogs/dialog_panel.h"
namespace {

// The program's 32 by 32 picture: a small sheet with a header row and grid lines.
QPixmap ProgramPicture() {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(QColor(40, 40, 40));
    painter.setBrush(Qt::white);
    painter.drawRect(2, 4, 27, 23);
    painter.fillRect(3, 5, 26, 5, QColor(30, 90, 170));
    painter.setPen(QColor(150, 150, 150));
    for (int y = 15; y < 27; y += 5) painter.drawLine(3, y, 28, y);
    for (int x = 11; x < 29; x += 9) painter.drawLine(x, 10, x, 26);
    return picture;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("Info"));
    setFixedSize(298, 213);

    QFrame* Panel1 = NewRaisedPanel(this);
    Panel1->setGeometry(8, 8, 281, 161);

    auto* ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setPixmap(ProgramPicture());
    ProgramIcon->setScaledContents(true);  // the 32 by 32 picture fills the 65 by 57 area, stretched
    ProgramIcon->setGeometry(8, 8, 65, 57);

    auto* ProductName = new QLabel(QStringLiteral("ZDS Editor"), Panel1);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    ProductName->setGeometry(88, 16, 180, 20);
    auto* Version = new QLabel(QStringLiteral("Version 1.5"), Panel1);
    Version->setObjectName(QStringLiteral("Version"));
    Version->setGeometry(88, 40, 180, 20);
    auto* Copyright = new QLabel(QStringLiteral("(c) ZDS Editor team"), Panel1);
    Copyright->setObjectName(QStringLiteral("Copyright"));
    Copyright->setGeometry(8, 80, 265, 20);
    auto* Comments = new QLabel(QStringLiteral("Freeware"), Panel1);
    Comments->setObjectName(QStringLiteral("Comments"));
    Comments->setWordWrap(true);
    Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Comments->setGeometry(8, 104, 265, 49);

    auto* OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::showEvent(QShowEvent* event) {
    // Centred on the screen it opens on, not over the main window; the frame is left out of the reckoning, as
    // the window system adds it around the client area.
    if (!event->spontaneous()) {
        if (const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen())
            move(where->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(event);
}
