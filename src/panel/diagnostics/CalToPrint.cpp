/*
 * Decodes the embedded JPEG of the printer targets with libjpeg and shows it under an instruction
 * label in the calibration picture dialog. DecodeJpeg installs an error handler that longjmps back
 * into DecodeInto instead of exiting, and a warning handler that only counts. Any error or warning
 * yields a null image and a log line, and the dialog then shows no picture. The global
 * CalToPrintForm points at the last dialog built until it is destroyed.
 */
#include "panel/diagnostics/CalToPrint.h"

#include "panel/diagnostics/Image.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

extern const unsigned char CalToPrintJpeg[];
extern const size_t CalToPrintJpegSize;

TCalToPrintForm* CalToPrintForm = nullptr;

namespace {

// libjpeg's own handler ends the process; ours jumps back to the decoder.
struct TJpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr info) {
    // err points at the manager, the first member of TJpegErrors, so the cast reaches the jump
    // buffer stored beside it.
    std::longjmp(reinterpret_cast<TJpegErrors*>(info->err)->back, 1);
}

// Counts warnings (a truncated file is one) without printing them.
void Quiet(j_common_ptr info, int level) {
    if (level < 0) ++info->err->num_warnings;
}

void LogJpegError(j_decompress_ptr info) {
    char text[JMSG_LENGTH_MAX] = {};
    info->err->format_message(reinterpret_cast<j_common_ptr>(info), text);
    GetLog()->Write(std::string("picture not decoded: ") + text, true, true);
}

// No C++ object with a destructor lives across the jump.
bool DecodeInto(jpeg_decompress_struct& info, TJpegErrors& errors, const unsigned char* data,
                size_t size, QImage& image) {
    // setjmp returns nonzero when JumpBack fires from any libjpeg call below.
    if (setjmp(errors.back)) return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // RGB888 rows match JCS_RGB output at three bytes a pixel, so each scanline is decoded
    // straight into the image.
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

QImage DecodeJpeg(const unsigned char* data, size_t size) {
    jpeg_decompress_struct info{};
    TJpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpBack;
    errors.manager.emit_message = Quiet;
    QImage image;
    const bool ok = DecodeInto(info, errors, data, size, image);
    if (!ok) LogJpegError(&info);
    // A truncated file only warns; it still counts as damaged.
    const bool warned = errors.manager.num_warnings > 0;
    if (ok && warned) LogJpegError(&info);
    // Destroyed on both paths, after any message has been formatted from it.
    jpeg_destroy_decompress(&info);
    return ok && !warned ? image : QImage();
}

TCalToPrintForm::TCalToPrintForm(QWidget* parent) : QDialog(parent) {
    setObjectName("CalToPrintForm");
    setWindowTitle("Calibrate to printer target locations");
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(
        QString::fromLocal8Bit(WithSampleFolder("You can use the 6x6 square.cdr file in directory "
                                                "c:\\program files\\korvel lumetra\\sample.")));
    Image1 = new TImage;
    Image1->Stretch = true;
    layout->addWidget(Label1);
    layout->addWidget(Image1, 1);
    const QImage picture = DecodeJpeg(CalToPrintJpeg, CalToPrintJpegSize);
    // A failed decode leaves the image widget without a picture.
    if (!picture.isNull()) Image1->SetPicture(QPixmap::fromImage(picture));
    resize(555, 667);
    CalToPrintForm = this;
}

TCalToPrintForm::~TCalToPrintForm() {
    if (CalToPrintForm == this) CalToPrintForm = nullptr;
}
