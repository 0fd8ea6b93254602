// The computer list as the pointer meets it: what a double-click on each cell
// runs, and what the tooltips say, the Windows labels among them.
#include <QHelpEvent>
#include <QListView>
#include <QTest>
#include <QToolTip>

#include "features/technician/view/computer_list.h"
#include "features/technician/view/fleet_view.h"
#include "technician_support.h"

namespace technician_test {
namespace {

using app::technician::ComputerCell;

class ComputerListUi : public TechnicianPage {
 protected:
  void signedIn() {
    open();
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(waitUntil([&] { return list()->model().rowCount() == 8; }, 10s));
  }
  app::technician::ComputerList* list() { return page->fleet()->list(); }
  QPoint at(const QString& id, ComputerCell cell) {
    for (int i = 0; i < list()->model().rowCount(); ++i)
      if (list()->model().at(i).id == id) list()->view()->scrollTo(list()->model().index(i));
    const QRect rect = list()->cellRect(id, cell);
    EXPECT_FALSE(rect.isEmpty()) << id.toStdString();
    return rect.center();
  }
  void doubleClick(const QString& id, ComputerCell cell) {
    QTest::mouseDClick(list()->view()->viewport(), Qt::LeftButton, {}, at(id, cell));
  }
  QString topDialog() {
    const QStringList tags = ctx->dialogManager().tags();
    QWidget* d = tags.isEmpty() ? nullptr : ctx->dialogManager().dialogOf(tags.last());
    return d ? d->objectName() : QString();
  }
};

TEST_F(ComputerListUi, ADoubleClickRunsTheCellsActionAndElsewhereNothing) {
  signedIn();
  ASSERT_TRUE(list()->groupColumn());
  const struct {
    const char* id;
    ComputerCell cell;
    const char* launchedFor;  // the peer a launch URL is asked for; null: none
    const char* dialog;       // the dialog that opens; null: none
  } cases[] = {
      {"dev-front-desk", ComputerCell::name, "418203557", nullptr},
      {"dev-studio", ComputerCell::pcName, "527730114", nullptr},
      // A Host update is being installed.
      {"dev-kiosk", ComputerCell::name, nullptr, nullptr},
      {"dev-front-desk", ComputerCell::status, nullptr, nullptr},
      {"dev-front-desk", ComputerCell::icon, nullptr, nullptr},
      // Connections to it are paused.
      {"dev-build", ComputerCell::name, nullptr, nullptr},
      // No modules dialog yet: the badge that needs attention does nothing.
      {"dev-studio", ComputerCell::badge, nullptr, nullptr},
      // Its record does not let groups be managed.
      {"dev-kiosk", ComputerCell::group, nullptr, nullptr},
      {"dev-front-desk", ComputerCell::group, nullptr, "deviceGroupsDialog"},
  };
  for (const auto& c : cases) {
    const qsizetype before = launched.size();
    doubleClick(QString::fromLatin1(c.id), c.cell);
    EXPECT_TRUE(waitUntil([&] { return model().idle() || !topDialog().isEmpty(); }, 10s));
    const std::string what = std::string(c.id) + " cell " + std::to_string(int(c.cell));
    if (c.launchedFor) {
      ASSERT_TRUE(waitUntil([&] { return launched.size() == before + 1 && model().idle(); }, 10s)) << what;
      EXPECT_TRUE(
          launched.last().startsWith(QStringLiteral("glimmersteadtechnician://") + c.launchedFor + "/"))
          << what << ": " << launched.last().toStdString();
    } else {
      EXPECT_EQ(launched.size(), before) << what;
    }
    if (c.dialog)
      EXPECT_TRUE(waitUntil([&] { return topDialog() == QLatin1String(c.dialog); }, 10s)) << what;
    else
      EXPECT_EQ(topDialog(), QString()) << what;
  }
}

TEST_F(ComputerListUi, TooltipsGiveTheFullTextAndTheWindowsLabels) {
  signedIn();
  const struct {
    const char* id;
    ComputerCell cell;
    QString tip;
  } cases[] = {
      {"dev-front-desk", ComputerCell::name, "Front desk"},
      {"dev-front-desk", ComputerCell::pcName, "FRONT-PC"},
      {"dev-front-desk", ComputerCell::group, "Office"},
      {"dev-front-desk", ComputerCell::badge, "Wrenfold enabled"},
      {"dev-front-desk", ComputerCell::more, "More options"},
      {"dev-front-desk", ComputerCell::connect, ""},
      {"dev-studio", ComputerCell::badge, "Wrenfold needs attention: open modules for details"},
      {"dev-build", ComputerCell::badge, "Wrenfold needs attention: open modules for details"},
      // The platform icon: the Windows labels, the Linux logo, none for a Mac.
      {"dev-front-desk", ComputerCell::icon, "Windows 11"},
      {"dev-warehouse", ComputerCell::icon, "Windows Server"},
      {"dev-laptop", ComputerCell::icon, QStringLiteral("Windows \u2014 version not yet reported")},
      {"dev-kiosk", ComputerCell::icon, "Linux"},
      {"dev-studio", ComputerCell::icon, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list()->tooltipAt(at(QString::fromLatin1(c.id), c.cell)), c.tip)
        << c.id << " cell " << int(c.cell);

  // The help event shows it where the pointer is.
  QWidget* viewport = list()->view()->viewport();
  const QPoint point = at("dev-warehouse", ComputerCell::icon);
  QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
  QApplication::sendEvent(viewport, &help);
  EXPECT_EQ(QToolTip::text(), "Windows Server");
}

}  // namespace
}  // namespace technician_test
