// Entry point of the widget tests: the pinned environment of every test, with
// a QApplication on the offscreen platform so that real widgets are shown,
// laid out and painted.
#include "tests/test_env.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    pin_test_environment(home.path());

    QApplication qapp(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
