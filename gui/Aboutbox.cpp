/*
 * Builds the About dialog entirely in code: a picture painted at run time, the program caption,
 * two headed lists of text lines and an OK button. The constructor adds them to one vertical
 * layout, so the order of its statements is the order on screen.
 */
#include "gui/Aboutbox.h"
#include "gui/Version.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

// Null until something assigns it; the constructor does not.
TAboutBoxWindow *AboutBoxWindow = nullptr;

namespace
{
// A small branching neurite, drawn rather than shipped as a file.
QPixmap AboutPicture()
{
    QPixmap pix(96, 96);
    pix.fill(QColor(0x22, 0x22, 0x33));
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xDD, 0xAA, 0xAA), 3));
    p.drawLine(48, 90, 48, 55);
    p.drawLine(48, 55, 25, 25);
    p.drawLine(48, 55, 72, 30);
    p.setPen(QPen(QColor(0xDD, 0xAA, 0xAA), 2));
    p.drawLine(25, 25, 15, 8);
    p.drawLine(25, 25, 38, 10);
    p.drawLine(72, 30, 85, 12);
    p.setBrush(QColor(0xAA, 0x77, 0x77));
    // Painted last so that it covers the foot of the trunk: it spans y = 76 to 92, and the trunk
    // starts at 90.
    p.drawEllipse(QPoint(48, 84), 8, 8);
    return pix;
}
} // namespace

TAboutBoxWindow::TAboutBoxWindow(QWidget *parent) : QDialog(parent)
{
    setObjectName("AboutBoxWindow");
    setWindowTitle("About Arbolyx...");
    auto *layout = new QVBoxLayout(this);
    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(AboutPicture());
    Label1 = new QLabel(QString::fromStdString(ArbolyxCaption()), this);
    Label1->setObjectName("Label1");
    // Works on a copy of the label's font, which has no effect until setFont; a 9 point font
    // becomes 13 point.
    QFont big = Label1->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    Label1->setFont(big);
    layout->addWidget(Image1, 0, Qt::AlignHCenter);
    layout->addWidget(Label1, 0, Qt::AlignHCenter);
    auto heading = [this, layout](const char *text) {
        auto *l = new QLabel(text, this);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        layout->addWidget(l);
    };
    heading("Arbolyx Uses...");
    for (const char *line : {"Qt for its windows, images and drawing", "libtiff for TIFF stacks",
                             "TinyXML for the options file and MorphML", "ALGLIB for the statistical tests",
                             "QCustomPlot for the graphs", "OpenGL and GLU for the 3D view",
                             "Code and ideas from the Arbolyx contributors"})
        layout->addWidget(new QLabel(line, this));
    heading("Development supported by");
    for (const char *line : {"The Arbolyx user group", "Everyone who reported a fault or sent a stack"})
        layout->addWidget(new QLabel(line, this));
    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    layout->addWidget(OKButton, 0, Qt::AlignHCenter);
    // accept() hides the dialog with the result Accepted; it does not delete it unless
    // Qt::WA_DeleteOnClose is set.
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}
