// Test entry point: pins the time zone, the locale and every per-user folder
// to a temporary place before Qt starts, so that no test touches the real home.
#include "tests/test_env.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    pin_test_environment(home.path());

    QCoreApplication qapp(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
