// Reading the members of "terminal_response" events, and the page's padding.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <limits>

#include "features/terminal/model/terminal_model.h"
#include "features/terminal/view/terminal_page.h"
#include "support/qt_app.h"

namespace fields_test {

using app::models::TerminalModel;

// The same value goes in under both keys, so the two integer getters are held to one rule: a
// number or numeric text is taken, and text such as "x", null or a boolean gives 0.
TEST(TerminalResponseFields, IntegersAndSuccessAcceptTheirTextForms) {
  struct IntCase {
    QJsonValue value;
    int expected;
  };
  const IntCase ints[] = {
      {7, 7}, {"12", 12}, {"x", 0}, {QJsonValue(), 0}, {true, 0}, {QJsonValue::Undefined, 0}};
  for (const IntCase& c : ints) {
    QJsonObject e;
    // Undefined stands for a member that is absent, so the keys are left out.
    if (!c.value.isUndefined()) {
      e["terminal_id"] = c.value;
      e["exit_code"] = c.value;
    }
    EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(e), c.expected)
        << c.value.toVariant().toString().toStdString();
    EXPECT_EQ(TerminalModel::getExitCodeFromEvt(e), c.expected);
  }
  struct BoolCase {
    QJsonValue value;
    bool expected;
  };
  // The text "true" counts in any of the capitalisations tried here, but the number 1 does not.
  const BoolCase successes[] = {{true, true},
                                {false, false},
                                {"TRUE", true},
                                {"True", true},
                                {"yes", false},
                                {1, false},
                                {QJsonValue::Undefined, false}};
  for (const BoolCase& c : successes) {
    QJsonObject e;
    if (!c.value.isUndefined()) e["success"] = c.value;
    EXPECT_EQ(TerminalModel::getSuccessFromEvt(e), c.expected)
        << c.value.toVariant().toString().toStdString();
  }
}

TEST(TerminalPagePadding, WholeRowsAreCentredInTheHeight) {
  using app::desktop::TerminalPage;
  struct Case {
    double height;
    std::optional<double> cell;
    int vertical;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // At 505, 31 rows of 16 take 496; half of the remaining 9 is 4.5, cut to 4. At 512 nothing
  // remains. A height of zero, infinity or less than one row gives 2, and so does a cell height
  // that is absent, zero, negative or not a number.
  const Case cases[] = {{500, 16, 2}, {512, 16, 0},          {505, 16, 4}, {500, std::nullopt, 2},
                        {0, 16, 2},   {inf, 16, 2},          {10, 16, 2},  {500, 0, 2},
                        {500, -3, 2}, {500, std::nan(""), 2}};
  for (const Case& c : cases) {
    const QMargins m = TerminalPage::calculatePadding(c.height, c.cell);
    // The sides stay at 5 whatever the height. An absent cell height is printed as -1.
    EXPECT_EQ(m, QMargins(5, c.vertical, 5, c.vertical)) << c.height << " / " << c.cell.value_or(-1);
  }
}

}  // namespace fields_test
