// Draws the printer-target picture of the calibration window (the media
// path, the printed square and its corner labels), compresses it with
// libjpeg and writes it as a C++ array: caltoprint-picture OUT.cpp
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <fstream>
#include <jpeglib.h>
#include <vector>

namespace {

// Paints a 300 by 284 RGB888 picture; Compress reads it as three bytes per pixel, so the format
// must stay RGB888.
QImage Draw() {
    QImage image(300, 284, QImage::Format_RGB888);
    image.fill(QColor(70, 70, 74)); // the cutter's body
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(20, 30, 260, 220, QColor(236, 236, 228)); // the media
    p.setPen(QPen(QColor(40, 40, 40), 3));
    p.drawLine(0, 24, 300, 24); // the pinch rollers' rail
    p.drawLine(0, 256, 300, 256);
    const QRect square(80, 80, 140, 140);
    p.setPen(QPen(Qt::black, 2));
    p.drawRect(square);
    p.setBrush(Qt::red);
    // The three dotted corners are the labelled ones (upper right, lower right, upper left); the
    // lower left corner has no dot.
    for (QPoint corner : {square.topRight(), square.bottomRight(), square.topLeft()})
        p.drawEllipse(corner, 5, 5);
    QFont font;
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(Qt::darkBlue);
    p.drawText(QRect(140, 52, 160, 26), Qt::AlignLeft, "Scale Point Upper Right");
    p.drawText(QRect(150, 226, 150, 20), Qt::AlignLeft, "Origin Lower Right");
    p.drawText(QRect(20, 56, 120, 20), Qt::AlignLeft, "Skew Point");
    p.setPen(QPen(Qt::darkGreen, 2));
    p.drawLine(240, 220, 240, 150); // +X: the media moves
    p.drawText(246, 160, "+X");
    p.drawLine(220, 236, 150, 236); // +Y: the pen moves
    p.drawText(120, 240, "+Y");
    return image;
}

std::vector<unsigned char> Compress(const QImage& image) {
    // libjpeg's standard error manager ends the process on a fatal error, so a failure here never
    // returns.
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates buffer and sets size when compression finishes; the bytes are copied out
    // before the buffer is freed.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The colour space and component count must be set before jpeg_set_defaults, which bases its
    // choices on them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg only reads the row; the cast just suits its non-const JSAMPROW type.
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<unsigned char> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: caltoprint-picture OUT.cpp\n");
        return 2;
    }
    // The application object must exist before QPainter can draw text.
    QGuiApplication app(argc, argv);
    const std::vector<unsigned char> jpeg = Compress(Draw());
    std::ofstream out(argv[1], std::ios::binary);
    out << "// Made by caltoprint-picture at build time.\n#include <cstddef>\n"
           "extern const unsigned char CalToPrintJpeg[] = {";
    // Sixteen values per line; C++ allows the comma after the last one.
    for (size_t i = 0; i < jpeg.size(); ++i)
        out << (i % 16 ? "" : "\n") << int(jpeg[i]) << ",";
    out << "\n};\nextern const size_t CalToPrintJpegSize = " << jpeg.size() << ";\n";
    // The stream tests false if opening or any write failed, which gives exit status 1.
    return out ? 0 : 1;
}
