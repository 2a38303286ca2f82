// The self-test in the program's own process, under a window manager that
// keeps the windows it shows within a laptop's work area.
#include "app/telm/selftest.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Stands in for a window manager that keeps every window it shows within a
// 1366 × 768 screen less the task bar and the frame: a window put on the
// screen, or growing there, beyond that is set back at once. A window that is
// not on the screen is none of its business.
class WorkArea : public QObject {
public:
    static constexpr QSize kRoom{1350, 728};

    WorkArea() { qApp->installEventFilter(this); }
    ~WorkArea() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || window->testAttribute(Qt::WA_DontShowOnScreen)) return false;
        if (event->type() == QEvent::Show || (event->type() == QEvent::Resize && window->isVisible())) {
            const QSize allowed = window->size().boundedTo(kRoom);
            if (allowed != window->size()) window->resize(allowed);
        }
        return false;
    }
};

QSize picture_size(const QString& path) { return QImageReader(path).size(); }

class SelftestTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    WorkArea work_area;
};

// The stand-in refuses as a window manager would: a window shown and resized
// beyond the work area ends within it.
TEST_F(SelftestTest, TheWorkAreaKeepsAShownWindowWithinIt) {
    QMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(1240, 820);
    QTest::qWait(50);
    EXPECT_EQ(window.size(), QSize(1240, 728));
}

// The pictures have the sizes they are named for, whatever the window manager
// lets a window on the screen have.
TEST_F(SelftestTest, PicturesHaveTheirSizesWhateverTheWindowManagerAllows) {
    const QDir folder(dir.path());
    ASSERT_EQ(app::telm::selftest(folder.path()), 0);
    const struct {
        const char* name;
        QSize size;
    } pictures[] = {{"telm-dark.png", {1240, 820}}, {"telm-light.png", {1240, 820}}, {"telm-small.png", {800, 600}}};
    for (const auto& picture : pictures) EXPECT_EQ(picture_size(folder.filePath(picture.name)), picture.size) << picture.name;
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("selftest.txt")));
}

// A picture that cannot be written fails the run, and no result line is written.
TEST_F(SelftestTest, APictureThatCannotBeWrittenFailsTheRun) {
    const QDir folder(dir.path());
    ASSERT_TRUE(folder.mkdir("telm-light.png"));  // a folder where the picture goes
    EXPECT_THROW(app::telm::selftest(folder.path()), std::runtime_error);
    EXPECT_EQ(picture_size(folder.filePath("telm-dark.png")), QSize(1240, 820));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("selftest.txt")));
}

}  // namespace
