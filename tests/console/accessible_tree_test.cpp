// The console as a screen reader reads it: every object of the window's accessible tree asked for
// its children, also for the children it had on the walk before, as a reader that keeps the tree
// it read asks for them.
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "widgets/AccessibleScrollArea.h"

#include <QAccessible>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace kp {
namespace {

class AccessibleTree : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the first window: a widget's interface is made, and kept, as soon as it is named.
        installAccessibleScrollAreas();
        ASSERT_TRUE(dir_.isValid());
        app_ = std::make_unique<AppDelegate>(ConsolePaths::inDirectory(dir_.path().toStdString()));
        window_ = std::make_unique<MainWindow>(*app_);
        window_->show();
    }

    // Walks the tree below `iface`; `path` names it by the child indices that lead to it.
    void walk(QAccessibleInterface* iface, const std::vector<int>& path) {
        ++objects_;
        const int count = iface->childCount();
        const int before = counts_[path];
        counts_[path] = count;
        for (int i = 0; i < std::max(count, before); ++i) {
            QAccessibleInterface* child = iface->child(i);
            if (i >= count) {
                EXPECT_EQ(child, nullptr) << "child " << i << " of " << count << " of "
                                          << iface->text(QAccessible::Description).toStdString();
                continue;
            }
            ASSERT_NE(child, nullptr) << "child " << i << " of " << count;
            std::vector<int> below = path;
            below.push_back(i);
            walk(child, below);
        }
    }
    void walkWindow() {
        objects_ = 0;
        walk(QAccessible::queryAccessibleInterface(window_.get()), {});
        EXPECT_GT(objects_, 100);
    }

    QTemporaryDir dir_;
    std::unique_ptr<AppDelegate> app_;
    std::unique_ptr<MainWindow> window_;
    std::map<std::vector<int>, int> counts_;
    int objects_ = 0;
};

// The options page scrolls; once another page shows, its scroll bars are hidden and a reader that
// asks for them again must get nothing, not what lies past the area's list of children.
TEST_F(AccessibleTree, ChildrenThatWentAwayAnswerNothingAfterEachPageChange) {
    for (int page : {kToolsPage, kOptionsPage, kToolsPage, kActionsPage, kExportPage, kHomePage, kOptionsPage,
                     kScanPage, kReportsPage, kHomePage}) {
        window_->showPage(page);
        walkWindow();
    }
}

} // namespace
} // namespace kp
