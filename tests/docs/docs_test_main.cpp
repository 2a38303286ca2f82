// Entry point of the document tests: the pinned test environment and a
// QGuiApplication on the offscreen display, which fonts and painting need.
#include "tests/test_env.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    pin_test_environment(home.path());

    QGuiApplication qapp(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
