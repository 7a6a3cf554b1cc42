/*
 * Paints the splash artwork in code and shows it in a stay-on-top dialog that hides itself on a
 * timer. SplashArtwork fills a vertical gradient, draws the cutter through DrawCutter and centres
 * three lines of text; the constructor puts the picture into a TImage that fills a margin-free
 * layout. The 4000 ms timer starts in the constructor and each timeout calls hide, so it keeps
 * firing while the dialog is out of view.
 */
#include "panel/diagnostics/splash.h"

#include "panel/diagnostics/Image.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

TSplashForm* SplashForm = nullptr;

namespace {

// The cutter seen from the front: body, roll of vinyl, the sheet and a
// knife carriage, over a dark gradient with the product's name.
void DrawCutter(QPainter& p) {
    // This pen outlines every shape up to the dashed letter; only the brush changes between them.
    p.setPen(QPen(QColor(20, 30, 45), 3));
    p.setBrush(QColor(200, 205, 215));
    p.drawRoundedRect(QRect(70, 200, 460, 110), 18, 18);
    p.setBrush(QColor(60, 70, 90));
    p.drawRect(QRect(90, 225, 420, 22)); // the rail
    p.setBrush(QColor(230, 120, 30));
    p.drawRoundedRect(QRect(280, 215, 46, 44), 6, 6); // the carriage
    p.setBrush(QColor(90, 95, 110));
    p.drawRect(QRect(110, 310, 26, 90)); // the legs
    p.drawRect(QRect(464, 310, 26, 90));
    // The roll behind, and the sheet coming out towards the viewer.
    p.setBrush(QColor(245, 245, 240));
    p.drawEllipse(QRect(250, 150, 100, 60));
    // Drawn after the body and legs, the translucent sheet (alpha 220) overlaps their lower part
    // and lets them show through faintly.
    QPainterPath sheet;
    sheet.moveTo(120, 300);
    sheet.lineTo(480, 300);
    sheet.lineTo(520, 380);
    sheet.lineTo(80, 380);
    sheet.closeSubpath();
    p.setBrush(QColor(250, 250, 245, 220));
    p.drawPath(sheet);
    // A cut letter outline on the sheet.
    p.setPen(QPen(QColor(200, 40, 40), 2, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRect(270, 320, 60, 44));
}

} // namespace

QPixmap SplashArtwork() {
    QPixmap picture(600, 479);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 479);
    sky.setColorAt(0, QColor(12, 40, 90));
    sky.setColorAt(1, QColor(4, 10, 25));
    // The fill covers the whole pixmap, whose initial contents are undefined.
    p.fillRect(picture.rect(), sky);
    DrawCutter(p);
    p.setPen(Qt::white);
    QFont title("Sans Serif");
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(0, 40, 600, 60), Qt::AlignCenter, "Sorvan Remote Panel");
    QFont small("Sans Serif");
    small.setPixelSize(18);
    p.setFont(small);
    p.drawText(QRect(0, 100, 600, 30), Qt::AlignCenter, "Korvel Lumetra Systems");
    p.drawText(QRect(0, 420, 600, 30), Qt::AlignCenter, "Remote front panel and service tool");
    return picture;
}

TSplashForm::TSplashForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SplashForm");
    setWindowTitle("Sorvan Remote Panel");
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(616, 515);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lcomm = new TImage(this);
    lcomm->setObjectName("lcomm");
    lcomm->Stretch = true;
    lcomm->SetPicture(SplashArtwork());
    layout->addWidget(lcomm);
    Timer1 = new QTimer(this);
    Timer1->setInterval(4000);
    connect(Timer1, &QTimer::timeout, this, &TSplashForm::Timer1Timer);
    Timer1->start();
    SplashForm = this;
}

TSplashForm::~TSplashForm() {
    if (SplashForm == this) SplashForm = nullptr;
}

void TSplashForm::Timer1Timer() {
    // Hiding an already hidden dialog does nothing; the timer is not stopped.
    hide();
}
