// Entry point of every test executable. Window suites get one QApplication
// on the offscreen platform for the whole run.
#include <gmock/gmock.h>

#ifdef GRV_TEST_QT
#include <QApplication>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
#ifdef GRV_TEST_QT
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
