/*
 * Checks the decoding of the calibration form's picture: the picture decodes at its size and shows
 * in TCalToPrintForm, and damaged input gives a null image with one log line per failure. Pictures
 * whose frame header claims more than 8192 on a side are refused with the claimed size in the log
 * line. Claiming rewrites the dimensions in the picture's own header; Picture encodes a new
 * single-grey picture through libjpeg. Each log check notes the log file's length before decoding
 * and reads only what follows.
 */
#include "panel/diagnostics/CalToPrint.h"

#include "TempDir.h"
#include "TestLog.h"
#include "panel/diagnostics/Image.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"

#include <QLabel>

#include <cstdio> // before jpeglib.h, which needs FILE
#include <cstdlib>
#include <jpeglib.h>

#include <gmock/gmock.h>

#include <string>
#include <vector>

extern const unsigned char CalToPrintJpeg[];
extern const size_t CalToPrintJpegSize;

TEST(CalToPrint, PictureDecodesAtItsSizeAndShows) {
    QImage image = DecodeJpeg(CalToPrintJpeg, CalToPrintJpegSize);
    EXPECT_EQ(image.width(), 300);
    EXPECT_EQ(image.height(), 284);
    TCalToPrintForm form;
    EXPECT_FALSE(form.Image1->Picture().isNull());
    EXPECT_EQ(form.width(), 555);
    // The sample folder as installed, not as it was on Windows.
    std::string folder = DefaultHpglDirectory();
    // The label shows the folder without its last character.
    folder.pop_back();
    EXPECT_EQ(form.Label1->text().toStdString(),
              "You can use the 6x6 square.cdr file in directory " + folder + ".");
}

// libjpeg's own handler would end the process here.
TEST(CalToPrint, DamagedPictureGivesNoneAndOneLogLine) {
    UseTestLog();
    // A line is written first so that the log file exists before its length is taken.
    GetLog()->Write("jpeg test", true, true);
    const size_t start = ReadWholeFile(GetLog()->FullPath).size();
    const unsigned char garbage[] = {0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34};
    // Half of the picture, then no bytes at all.
    for (size_t size : {CalToPrintJpegSize / 2, size_t(0)})
        EXPECT_TRUE(DecodeJpeg(CalToPrintJpeg, size).isNull()) << size;
    EXPECT_TRUE(DecodeJpeg(garbage, sizeof garbage).isNull());
    const std::string log = ReadWholeFile(GetLog()->FullPath).substr(start);
    // Three failed decodes, three log lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_THAT(log, testing::HasSubstr("picture not decoded: "));
}

namespace {

// The picture with the frame header's dimensions replaced.
std::vector<unsigned char> Claiming(unsigned height, unsigned width) {
    std::vector<unsigned char> bytes(CalToPrintJpeg, CalToPrintJpeg + CalToPrintJpegSize);
    // i + 8 < size keeps the bytes at offsets 5 to 8, which are rewritten below, inside the
    // buffer.
    for (size_t i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] < 0xC0 || bytes[i + 1] > 0xC2) continue;
        // Height and then width, each as two bytes with the high byte first; only the first
        // matching header is changed.
        bytes[i + 5] = (unsigned char)(height >> 8);
        bytes[i + 6] = (unsigned char)height;
        bytes[i + 7] = (unsigned char)(width >> 8);
        bytes[i + 8] = (unsigned char)width;
        return bytes;
    }
    // Without a matching header the bytes come back unchanged and the test is marked failed.
    ADD_FAILURE() << "no frame header";
    return bytes;
}

// A real picture of that size, in one grey.
std::vector<unsigned char> Picture(unsigned width, unsigned height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and sets data and size; the bytes are copied out before
    // the buffer is freed.
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One row of mid-grey RGB is reused for every scanline, and each write advances next_scanline.
    std::vector<unsigned char> row(size_t(width) * 3, 0x80);
    while (info.next_scanline < height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<unsigned char> bytes(data, data + size);
    jpeg_destroy_compress(&info);
    free(data);
    return bytes;
}

} // namespace

// A few hundred bytes would otherwise ask for gigabytes before the first row.
TEST(CalToPrint, PictureClaimingMoreThan8192OnASideIsRefusedBeforeAllocating) {
    UseTestLog();
    GetLog()->Write("jpeg size test", true, true);
    struct TClaim {
        unsigned height, width;
        const char* logged;
    };
    // The logged size is width by height, so a claim of height 284 and width 8193 reads "8193 x
    // 284".
    for (const TClaim& claim : {TClaim{65500, 65500, "65500 x 65500 is larger than 8192 x 8192"},
                                TClaim{284, 8193, "8193 x 284 is larger than 8192 x 8192"},
                                TClaim{8193, 300, "300 x 8193 is larger than 8192 x 8192"}}) {
        const size_t start = ReadWholeFile(GetLog()->FullPath).size();
        const std::vector<unsigned char> bytes = Claiming(claim.height, claim.width);
        EXPECT_TRUE(DecodeJpeg(bytes.data(), bytes.size()).isNull()) << claim.logged;
        EXPECT_THAT(ReadWholeFile(GetLog()->FullPath).substr(start),
                    testing::HasSubstr(std::string("picture not decoded: ") + claim.logged));
    }
    // The same header with its own size still decodes.
    const std::vector<unsigned char> own = Claiming(284, 300);
    EXPECT_EQ(DecodeJpeg(own.data(), own.size()).width(), 300);
    // Real pictures at the bound, and one past it.
    for (const TClaim& edge : {TClaim{1, 8192, nullptr}, TClaim{8192, 1, nullptr},
                               TClaim{1, 8193, "8193 x 1 is larger than 8192 x 8192"},
                               TClaim{8193, 1, "1 x 8193 is larger than 8192 x 8192"}}) {
        SCOPED_TRACE(std::to_string(edge.width) + " x " + std::to_string(edge.height));
        const size_t start = ReadWholeFile(GetLog()->FullPath).size();
        const std::vector<unsigned char> bytes = Picture(edge.width, edge.height);
        const QImage image = DecodeJpeg(bytes.data(), bytes.size());
        const std::string logged = ReadWholeFile(GetLog()->FullPath).substr(start);
        if (!edge.logged) {
            EXPECT_EQ(image.width(), int(edge.width));
            EXPECT_EQ(image.height(), int(edge.height));
            EXPECT_EQ(logged, "");
            continue;
        }
        EXPECT_TRUE(image.isNull());
        EXPECT_THAT(logged, testing::HasSubstr(std::string("picture not decoded: ") + edge.logged));
    }
}
