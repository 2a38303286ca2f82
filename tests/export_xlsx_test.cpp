/*
 * Saves the demo order as a workbook in a temporary folder, then unzips and parses it again; a
 * parse error in any part fails the test.
 */
#include "app/export_xlsx.h"

#include "tests/test_support.h"
#include "tests/xlsx_demo.h"
#include "tests/xlsx_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace app;
using xlsx_test::Package;

TEST(XlsxSmoke, Demo) {
    QTemporaryDir dir;
    const QString path = dir.filePath("demo.xlsx");
    save_xlsx(xlsx_test::demo_order(), xlsx_test::demo_settings(), path);
    QFile::copy(path, "/tmp/xl1/demo.xlsx");
    Package p(path);
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join(',').toStdString();
}
