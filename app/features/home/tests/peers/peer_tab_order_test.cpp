// The peer tabs' drag reorder over the shown tabs, with hidden tabs keeping
// their places, and what it stores.
#include <gtest/gtest.h>

#include "core/bridge/velmoran_impl.h"
#include "session/peer_tab_model.h"
#include "support/qt_app.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

class PeerTabOrder : public HomeWindow {};

TEST_F(PeerTabOrder, ReorderMovesOneShownTab) {
  const struct {
    int hidden;  // -1: none
    int from, to;
    std::vector<int> order;
    bool stored;
  } cases[] = {
      {-1, 0, 5, {1, 2, 3, 4, 0}, true},  // the first behind the last
      {2, 3, 0, {4, 0, 1, 2, 3}, true},   // shown 0, 1, 3, 4: tab 4 to tab 0's place
      {-1, 1, 2, {0, 1, 2, 3, 4}, true},  // dropped at its own place: stored all the same
      {-1, -1, 0, {0, 1, 2, 3, 4}, false}, {-1, 0, 9, {0, 1, 2, 3, 4}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    for (const char* key : {"peer-tab-order", "peer-tab-visible"})
      ASSERT_TRUE(runner_test::finished(ctx->bind().setLocalUiOption(QString::fromLatin1(key), QString())));
    app::models::PeerTabModel tabs(*ctx);
    if (c.hidden >= 0) tabs.setTabVisible(c.hidden, false);
    int notified = 0;
    QObject::connect(&tabs, &app::models::PeerTabModel::changed, [&] { ++notified; });
    tabs.reorder(c.from, c.to);
    EXPECT_EQ(tabs.tabOrder(), c.order);
    EXPECT_EQ(notified, c.stored ? 1 : 0);
    QString expected = QStringLiteral("[");
    for (int i : c.order) expected += QString::number(i) + u',';
    expected.back() = u']';
    EXPECT_TRUE(runner_test::spinUntil([&] {
      return ctx->bind().getLocalUiOption(QStringLiteral("peer-tab-order")) ==
             (c.stored ? expected : QString());
    }));
  }
}

}  // namespace
}  // namespace home_test
