// The Manage Users access grid with one group of 500 users and 2,000
// computers: scrolled a screen per frame (down the computers, wrapping, and a
// step sideways each time round), against a plain table view of the same
// check cells; and the access document made into the grid (parse, access
// sets, the grid and its first frame) against a bare parse of its text.
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/window_context.h"
#include "features/administration/model/access_model.h"
#include "features/administration/view/access_grid.h"
#include "ratio.h"

namespace {

using Clock = std::chrono::steady_clock;
// Together they give 1,000,000 cells.
constexpr int kUsers = 500, kComputers = 2000;

// A fixed pattern that allows one cell in ten: user 0 gets computers 0, 10, 20 and so on, and user
// 1 gets 1, 11, 21, since 7 + 13 = 20. Each user ends up with 200 computers. The document and the
// plain model both use it, so the two tables show the same checks.
bool allowedAt(int user, int computer) {
  return (user * 7 + computer * 13) % 10 == 0;
}

// Builds the access document as compact JSON. Access is listed per user as computer ids, so the
// text carries 500 lists of 200 ids besides the users and computers themselves. Every fiftieth
// user, from 49 on, is disabled, which makes ten.
QByteArray documentText() {
  QJsonArray users, computers;
  for (int c = 0; c < kComputers; ++c)
    computers.append(QJsonObject{{"id", QStringLiteral("c-%1").arg(c)},
                                 {"name", QStringLiteral("Computer %1").arg(c)},
                                 {"computerName", QStringLiteral("PC-%1").arg(c)}});
  for (int u = 0; u < kUsers; ++u) {
    QJsonArray ids;
    for (int c = 0; c < kComputers; ++c)
      if (allowedAt(u, c)) ids.append(QStringLiteral("c-%1").arg(c));
    users.append(QJsonObject{{"id", QStringLiteral("u-%1").arg(u)},
                             {"name", QStringLiteral("User %1").arg(u)},
                             {"email", QStringLiteral("user%1@example.test").arg(u)},
                             {"computerIds", ids},
                             {"locked", false},
                             {"lockedReason", QJsonValue()},
                             {"disabled", u % 50 == 49}});
  }
  const QJsonObject group{{"id", "g-big"}, {"name", "Everyone"}, {"users", users}, {"computers", computers}};
  return QJsonDocument(QJsonObject{{"revision", "1"}, {"groups", QJsonArray{group}}})
      .toJson(QJsonDocument::Compact);
}

// Built on the first call and then shared, so the grid's load and the bare parse read the same
// bytes.
const QByteArray& text() {
  static const QByteArray t = documentText();
  return t;
}

// One frame of the viewport, painted whether or not a screen shows it.
void paint(QWidget* viewport) {
  // The image is kept between frames and replaced only when the viewport changes size, so steady
  // scrolling does not pay for an allocation per frame.
  static QImage frame;
  if (frame.size() != viewport->size()) frame = QImage(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  viewport->render(&frame);
}

// Runs the event loop in slices of up to 5 ms until the condition holds. After 60 seconds it gives
// up, and the last check aborts the program rather than let a half-loaded grid be measured.
template <class Pred>
void spin(Pred done) {
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (!done() && Clock::now() < limit) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if (!done()) std::abort();
}

// The page's state over the document, as the relay hands it over: a fresh parse.
// The window the documents arrive in, made once.
app::WindowContext& windowContext() {
  static app::WindowContext ctx(1);
  return ctx;
}

// Takes the document all the way to a painted grid in its constructor, so making one object is one
// full load. The grid is a child of the host widget and is deleted with it. The grid also works on
// the state, which is declared first and therefore outlives the host.
struct Grid {
  Grid() {
    const QByteArray& t = text();
    app::WindowContext* ctx = &windowContext();
    state = std::make_unique<app::administration::GlimmersteadManageUsersState>(
        *ctx,
        [&t](const QString&, std::optional<app::models::GlimmersteadBody>) -> QCoro::Task<QJsonObject> {
          // Parses on every request, so the parse is part of each load and its cost is in the
          // ratio to the bare parse.
          co_return QJsonDocument::fromJson(t).object();
        },
        [](bool) {});
    state->load();
    // The answer comes through a coroutine, so the grid is made only once loading has ended.
    spin([&] { return !state->loading(); });
    host = std::make_unique<QWidget>();
    host->resize(1180, 820);
    grid = new app::administration::AccessGrid(*ctx, *state, 0, host.get());
    grid->setAvailableHeight(app::administration::availableGridHeight(700));
    grid->setGeometry(0, 0, 1130, grid->sizeHint().height());
    host->show();
    // The first frame belongs to the load being timed.
    paint(grid->table()->viewport());
  }
  std::unique_ptr<app::administration::GlimmersteadManageUsersState> state;
  std::unique_ptr<QWidget> host;
  app::administration::AccessGrid* grid = nullptr;
};

// The same cells in a plain model and view.
class PlainCells : public QAbstractTableModel {
 public:
  // Cells lie row by row, one row per computer: computer 1 and user 1 are at 1 * 500 + 1 = 501.
  // data() must use the same formula.
  PlainCells() : m_on(std::size_t(kUsers) * kComputers) {
    for (int u = 0; u < kUsers; ++u)
      for (int c = 0; c < kComputers; ++c) m_on[std::size_t(c) * kUsers + u] = allowedAt(u, c);
  }
  // A valid parent gives no rows, as cells of a flat table have no children.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kComputers; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kUsers; }
  QVariant data(const QModelIndex& index, int role) const override {
    // The view asks for many roles per cell; only the check state has an answer, so what is
    // painted is the check box alone.
    if (role != Qt::CheckStateRole) return {};
    return m_on[std::size_t(index.row()) * kUsers + index.column()] ? Qt::Checked : Qt::Unchecked;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return orientation == Qt::Horizontal ? QStringLiteral("User %1").arg(section)
                                         : QStringLiteral("Computer %1").arg(section);
  }
  Qt::ItemFlags flags(const QModelIndex&) const override {
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
  }

 private:
  std::vector<bool> m_on;
};

// Clock ticks per iteration under the keys grid, plain, load and parse. Only quotients of two
// entries are used, so the unit cancels out.
std::map<std::string, double>& perFrame() {
  static std::map<std::string, double> t;
  return t;
}

// Both scroll benchmarks end here, and the ratio is recorded once both times exist, whichever ran
// first or if one was filtered out.
void recordScroll() {
  auto& t = perFrame();
  if (t.count("grid") && t.count("plain"))
    record_ratio("access-grid/500x2000 scroll vs plain table", t["grid"] / t["plain"], "<=", 1.5);
}

// Works as recordScroll does, for the load and parse pair.
void recordLoad() {
  auto& t = perFrame();
  if (t.count("load") && t.count("parse"))
    record_ratio("access-grid/500x2000 load vs parse", t["load"] / t["parse"], "<=", 2);
}

// A screen down per frame; round the end, a screen sideways.
void scrollFrames(benchmark::State& state, QAbstractScrollArea* view, const char* key) {
  QScrollBar* down = view->verticalScrollBar();
  QScrollBar* across = view->horizontalScrollBar();
  const int page = view->viewport()->height();
  const auto start = Clock::now();
  for (auto _ : state) {
    // With a page of 600 and a maximum of 1500 the positions are 0, 600, 1200 and then 0 again, as
    // 1800 is past the end. Each such return also moves one viewport width sideways, or back to
    // the left edge when that would pass the right end.
    int next = down->value() + page;
    if (next > down->maximum()) {
      next = 0;
      across->setValue(across->value() + view->viewport()->width() > across->maximum()
                           ? 0
                           : across->value() + view->viewport()->width());
    }
    down->setValue(next);
    paint(view->viewport());
  }
  // At least one iteration is assumed, so the division is never by zero.
  perFrame()[key] = double((Clock::now() - start).count()) / double(std::max<int64_t>(1, state.iterations()));
  recordScroll();
}

// What the scroll runs keep between their repetitions; gone before the application.
struct Kept {
  // The library may call a benchmark function several times with growing iteration counts; these
  // objects are built once and reused.
  std::unique_ptr<Grid> grid;
  std::unique_ptr<PlainCells> cells;
  std::unique_ptr<QTableView> view;
};
Kept& kept() {
  static Kept k;
  return k;
}

void GridScroll(benchmark::State& state) {
  // Built before scrollFrames starts its clock, so the load stays out of the frame time.
  if (!kept().grid) kept().grid = std::make_unique<Grid>();
  scrollFrames(state, kept().grid->grid->table(), "grid");
}
BENCHMARK(GridScroll)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void PlainTableScroll(benchmark::State& state) {
  Kept& k = kept();
  if (!k.view) {
    k.cells = std::make_unique<PlainCells>();
    k.view = std::make_unique<QTableView>();
    QTableView& view = *k.view;
    view.setModel(k.cells.get());
    // The section sizes come from the access grid's own constants, so both tables show cells of
    // the same size.
    view.horizontalHeader()->setDefaultSectionSize(app::administration::kUserColumnWidth);
    view.horizontalHeader()->setFixedHeight(app::administration::kHeaderHeight);
    view.verticalHeader()->setDefaultSectionSize(app::administration::kRowHeight);
    view.verticalHeader()->setFixedWidth(app::administration::kFirstColumnWidth);
    view.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Scroll values must be pixels here, because scrollFrames adds the viewport's height to them.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(1126, app::administration::availableGridHeight(700));
    view.show();
  }
  scrollFrames(state, k.view.get(), "plain");
}
BENCHMARK(PlainTableScroll)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void DocumentToGrid(benchmark::State& state) {
  const auto start = Clock::now();
  for (auto _ : state) {
    // The grid is also destroyed inside the loop, so its teardown counts as part of the load time.
    Grid grid;
    benchmark::DoNotOptimize(grid.grid);
  }
  perFrame()["load"] =
      double((Clock::now() - start).count()) / double(std::max<int64_t>(1, state.iterations()));
  recordLoad();
}
BENCHMARK(DocumentToGrid)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BareParse(benchmark::State& state) {
  const QByteArray& t = text();
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(QJsonDocument::fromJson(t).object().size());
  perFrame()["parse"] =
      double((Clock::now() - start).count()) / double(std::max<int64_t>(1, state.iterations()));
  recordLoad();
}
BENCHMARK(BareParse)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a platform already set in the environment. It has to come before
  // QApplication, which reads it.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  std::fflush(stdout);
  // Widgets must go while the application still exists, and function statics would outlive it. The
  // view goes before the model it shows.
  kept().grid.reset();
  kept().view.reset();
  kept().cells.reset();
  return 0;
}
