/*
 * Draws the servo tuning block diagrams and their notes into a fixed 655 by 527 pixmap and shows
 * it in a TImage set to Proportional. Diagram lays out one block diagram from a list of input
 * rows, using Box, Sum and Arrow. TuningDiagram calls it twice and adds the text lines below. The
 * dialog registers itself in the global TuningForm while it exists.
 */
#include "panel/diagnostics/motorequation.h"

#include "panel/diagnostics/Image.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

TTuningForm* TuningForm = nullptr;

namespace {

// Each box sets its own fill brush, since Sum leaves a white one behind; the text wraps inside the
// box.
void Box(QPainter& p, const QRect& r, const QString& text) {
    p.setBrush(QColor(235, 242, 255));
    p.drawRect(r);
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, text);
}

// A summing point; its inputs come from the left, its output leaves right.
void Sum(QPainter& p, QPoint centre) {
    p.setBrush(Qt::white);
    p.drawEllipse(centre, 12, 12);
    p.drawText(QRect(centre - QPoint(12, 12), QSize(24, 24)), Qt::AlignCenter, "+");
}

void Arrow(QPainter& p, QPoint from, QPoint to) {
    p.drawLine(from, to);
    const double angle = std::atan2(double(to.y() - from.y()), double(to.x() - from.x()));
    const QPointF tip(to);
    // The head is two 8-pixel strokes back from the tip, 0.4 rad either side of the line's
    // direction.
    const QPointF a = tip - QPointF(8 * std::cos(angle - 0.4), 8 * std::sin(angle - 0.4));
    const QPointF b = tip - QPointF(8 * std::cos(angle + 0.4), 8 * std::sin(angle + 0.4));
    p.drawLine(tip, a);
    p.drawLine(tip, b);
}

struct TInput {
    const char* signal;
    const char* gain;
};

// One block diagram: inputs through their gains into a sum, through the
// total gain to the PWM percentage.
void Diagram(QPainter& p, int top, const QString& title, const std::vector<TInput>& inputs,
             const QString& total) {
    p.drawText(QRect(10, top, 635, 20), Qt::AlignLeft, title);
    const int rowHeight = 38;
    const int first = top + 28;
    // The sum sits level with the middle of the rows. For two rows at top 6, the row centres are
    // 48 and 86, and 34 + 38 / 2 + 14 gives 67, halfway between them.
    const QPoint sum(440, first + int(inputs.size() - 1) * rowHeight / 2 + 14);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const int y = first + int(i) * rowHeight;
        p.drawText(QRect(10, y, 230, 28), Qt::AlignVCenter | Qt::TextWordWrap, inputs[i].signal);
        Arrow(p, QPoint(240, y + 14), QPoint(280, y + 14));
        Box(p, QRect(280, y, 110, 28), inputs[i].gain);
        // Every gain's arrow ends at the circle's left edge, 12 pixels from its centre.
        Arrow(p, QPoint(390, y + 14), sum + QPoint(-12, 0));
    }
    Sum(p, sum);
    Arrow(p, sum + QPoint(12, 0), QPoint(480, sum.y()));
    Box(p, QRect(480, sum.y() - 14, 70, 28), total);
    Arrow(p, QPoint(550, sum.y()), QPoint(580, sum.y()));
    p.drawText(QRect(582, sum.y() - 14, 70, 28), Qt::AlignVCenter, "PWM %");
}

} // namespace

QPixmap TuningDiagram() {
    QPixmap picture(655, 527);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    QFont font("Sans Serif");
    font.setPixelSize(11);
    p.setFont(font);
    Diagram(p, 6, "Low gain calculation",
            {{"position error (reference - actual), every 500 us", "P gain P1"},
             {"velocity, every N PWM cycles", "velocity gain V11"}},
            "total gain 50");
    Diagram(p, 120, "High gain calculation",
            {{"integrated position error, every 16 ms, integration limit V6", "integral gain V5"},
             {"position error, every 500 us", "P gain P3"},
             {"velocity", "velocity gain P4"}},
            "total gain P2");
    const char* const text[] = {
        "Feed-forward terms:",
        "  p17 * acceleration^2 + p7 * acceleration + p13 * velocity^2 + p8 * velocity + p9",
        "  where P7 = P21 t^2 + P20 t + P7 while accelerating,",
        "        P7 = P24 t^2 + P23 t + P22 while decelerating",
        "",
        "Limits:",
        "  V2  rail length (encoder counts)",
        "  V3  peak current limit",
        "  V4  average current limit (51 per ampere)",
        "  P14 fold-back PWM value (10 % = 400)",
        "  P15 maximum time at average current (62.5 per second)",
    };
    int y = 280;
    for (const char* line : text) {
        p.drawText(QRect(10, y, 640, 18), Qt::AlignLeft, line);
        y += 20;
    }
    return picture;
}

TTuningForm::TTuningForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TuningForm");
    setWindowTitle("Tuning Equation ");
    resize(676, 567);
    auto* layout = new QVBoxLayout(this);
    // No margins, so the image fills the whole dialog.
    layout->setContentsMargins(0, 0, 0, 0);
    Image1 = new TImage(this);
    Image1->setObjectName("Image1");
    Image1->Proportional = true;
    Image1->SetPicture(TuningDiagram());
    layout->addWidget(Image1);
    TuningForm = this;
}

TTuningForm::~TTuningForm() {
    // Cleared only when it still points here, so another instance's pointer survives.
    if (TuningForm == this) TuningForm = nullptr;
}
