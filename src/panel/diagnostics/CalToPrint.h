#pragma once
// The picture of the printer targets shown while the corners are
// digitized: where each corner and axis lies on the printed square.
#include <QDialog>
#include <QImage>

#include <cstddef>

class QLabel;
class TImage;

// Decodes a JPEG; a damaged one gives a null image and one log line, and
// never ends the process.
QImage DecodeJpeg(const unsigned char* data, size_t size);

class TCalToPrintForm : public QDialog {
    Q_OBJECT
public:
    explicit TCalToPrintForm(QWidget* parent = nullptr);
    ~TCalToPrintForm() override;

    QLabel* Label1;
    TImage* Image1;
};

extern TCalToPrintForm* CalToPrintForm;
