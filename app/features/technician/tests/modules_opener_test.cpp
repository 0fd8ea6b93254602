// "Manage Modules" hands the shell's opener the computer's own operations.
#include <QJsonArray>

#include "features/technician/tests/technician_support.h"

namespace technician_test {
namespace {

QJsonObject computer(app::technician::TechnicianModel& m, const QString& id) {
  for (const QJsonValue& v : m.computers())
    if (v.toObject().value("id") == id) return v.toObject();
  return {};
}

TEST_F(TechnicianPage, ManageModulesOpensTheDialogOverTheComputersOperations) {
  std::optional<app::models::ModulesOpening> seen;
  openModules = [&seen](app::WindowContext&, const app::models::ModulesOpening& o) -> QCoro::Task<void> {
    seen = o;
    co_return;
  };
  open();
  ASSERT_TRUE(signIn());
  ASSERT_TRUE(model().offers("modules"));
  model().deviceAction("modules", computer(model(), "dev-front-desk"));
  ASSERT_TRUE(waitUntil([&] { return seen.has_value(); }));
  EXPECT_EQ(seen->title, "Front desk");
  EXPECT_EQ(seen->operations.deviceId, "dev-front-desk");
  EXPECT_EQ(seen->operations.wrenfoldActionsPath(), "/api/devices/dev-front-desk/modules/wrenfold/actions");
  EXPECT_TRUE(seen->downloadBackup);
  EXPECT_TRUE(seen->requestHostUpdate);
  EXPECT_FALSE(seen->operations.closed());

  // The operations reach the account server with the page's session.
  QJsonObject loaded;
  auto load = [&]() -> QCoro::Task<void> { loaded = co_await seen->operations.loadModules(); };
  auto loading = load();
  ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
  EXPECT_EQ(loaded.value("modules").toArray().first().toObject().value("id"), "wrenfold");

  // Once the page has gone, what the dialog holds of it says so.
  auto opening = *seen;
  delete page;
  page = nullptr;
  EXPECT_TRUE(opening.operations.closed());
}

TEST_F(TechnicianPage, WithoutAnOpenerManageModulesIsNotOffered) {
  open();
  ASSERT_TRUE(signIn());
  EXPECT_FALSE(model().offers("modules"));
}

}  // namespace
}  // namespace technician_test
