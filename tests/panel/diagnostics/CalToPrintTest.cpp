#include "panel/diagnostics/CalToPrint.h"

#include "TempDir.h"
#include "TestLog.h"
#include "panel/diagnostics/Image.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"

#include <QLabel>

#include <gmock/gmock.h>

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
    folder.pop_back();
    EXPECT_EQ(form.Label1->text().toStdString(),
              "You can use the 6x6 square.cdr file in directory " + folder + ".");
}

// libjpeg's own handler would end the process here.
TEST(CalToPrint, DamagedPictureGivesNoneAndOneLogLine) {
    UseTestLog();
    GetLog()->Write("jpeg test", true, true);
    const size_t start = ReadWholeFile(GetLog()->FullPath).size();
    const unsigned char garbage[] = {0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34};
    for (size_t size : {CalToPrintJpegSize / 2, size_t(0)})
        EXPECT_TRUE(DecodeJpeg(CalToPrintJpeg, size).isNull()) << size;
    EXPECT_TRUE(DecodeJpeg(garbage, sizeof garbage).isNull());
    const std::string log = ReadWholeFile(GetLog()->FullPath).substr(start);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_THAT(log, testing::HasSubstr("picture not decoded: "));
}
