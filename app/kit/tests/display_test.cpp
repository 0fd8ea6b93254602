// Ids, colours, sizes, durations and badges as the pages show them.
#include "kit/display.h"

#include <httplib.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProperty>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <future>
#include <thread>

#include "core/option_helpers.h"
#include "kit/formatter/id_formatter.h"
#include "kit/tests/kit.h"
#include "support/qt_app.h"

namespace app::common {
namespace {

// Checks how ids, sizes, durations and colours turn into text and values, then how badges,
// avatars, radios and a blocked view behave inside a window. The text cases are plain calls
// compared with fixed results; the widget cases use KitWindow for a context and a content area.
// Avatars with an address load from PictureServer, a loopback server on its own thread, while the
// case spins the event loop that carries the requests. Its slow path holds an answer back, so a
// widget can be destroyed in the middle of a load.
TEST(IdFormat, GroupsOfThreeFromTheEnd) {
  const struct {
    const char* id;
    const char* shown;
  } cases[] = {
      {"123456789", "123 456 789"},
      {"1234567890", "1 234 567 890"},
      {"12345678901", "12 345 678 901"},
      {"123", "123"},
      {"1234", "1 234"},
      {"123456789/r", "123 456 789/r"},
      {"123456789\\r", "123 456 789\\r"},
      {"123 456 789", "123 456 789"},
      {" 12 34 ", "1 234"},
      {"abc 123", "abc 123"},
      {"12a456789", "12a456789"},
      {"", ""},
      {"/r", "/r"},
  };
  // Spaces go first, then digits are grouped from the end: " 12 34 " becomes 1234 and shows as "1
  // 234". A trailing /r or \r is kept outside the groups, and an id with other characters, such as
  // "12a456789", comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(formatID(c.id), c.shown) << c.id;
  EXPECT_EQ(trimID(" 1 2 3 "), "123");
}

TEST(DisplayTexts, SizesDurationsAndWords) {
  // The unit changes at 1024, not 1000, so 1023 is still bytes; 1536 / 1024 gives 1.50 KB.
  EXPECT_EQ(readableFileSize(1023), "1023.00 B");
  EXPECT_EQ(readableFileSize(1024), "1.00 KB");
  EXPECT_EQ(readableFileSize(1536), "1.50 KB");
  EXPECT_EQ(readableFileSize(1048576), "1.00 MB");
  // Multiplied as a double, because three times this number does not fit a 32-bit int.
  EXPECT_EQ(readableFileSize(1073741824.0 * 3), "3.00 GB");
  // 3661 = 3600 + 60 + 1, one of each part.
  EXPECT_EQ(formatDurationToTime(3661), "01:01:01");
  EXPECT_EQ(formatDurationToTime(0), "00:00:00");
  // Hours do not wrap into days and may take more than two digits.
  EXPECT_EQ(formatDurationToTime(100 * 3600), "100:00:00");
  EXPECT_EQ(toCapitalized(""), "");
  EXPECT_EQ(toCapitalized("abc def"), "Abc def");
  EXPECT_EQ(nonBreaking("my file.txt"), QString("my") + QChar(0xA0) + "file.txt");
  // The edges count as inside: x = 10 lies on the left edge and y = 20 on the bottom one, while
  // 9.9 just misses.
  EXPECT_TRUE(isPointInRect({10, 20}, QRectF(QPointF(10, 0), QPointF(30, 20))));
  EXPECT_FALSE(isPointInRect({9.9, 5}, QRectF(QPointF(10, 0), QPointF(30, 20))));
  EXPECT_EQ(getIncomingOnlyHomeSize(), QSize(282, 338));
}

TEST(DisplayColours, FromTexts) {
  // Colour names match in either case; the values read as alpha, red, green, blue.
  EXPECT_EQ(str2color2("Red").rgba(), 0xFFF44336u);
  EXPECT_EQ(str2color2("yellow").rgba(), 0xFFFFEB3Bu);
  // "ab": 97 + 98 = 195, 195 mod 12 = 3: orange; with orange in use, the first free one.
  EXPECT_EQ(str2color2("ab").rgba(), 0xFFFF9800u);
  EXPECT_EQ(str2color2("ab", {0xFFFF9800u}).rgba(), 0xFFF44336u);
  EXPECT_EQ(str2color2("ab", {0xFFFF9800u, 0xFFF44336u}).rgba(), 0xFF4CAF50u);
  // h = 97 * 31 + 98 = 3105 = 0xC21; the mask keeps green's top bit clear.
  EXPECT_EQ(str2color("ab").rgba(), 0xFF000C21u);
  EXPECT_EQ(str2color("ab", 0x80).alpha(), 0x80);
  // Forty letters carry the hash far past 32 bits, and the top bit of green (0x8000) must still
  // come out clear.
  EXPECT_EQ(str2color(QString(40, u'z')).rgba() & 0x8000u, 0u);
}

using kit_test::KitWindow;
using DisplayWidgets = KitWindow;

TEST_F(DisplayWidgets, ConnectionTextBadgeAvatarAndSelection) {
  // The first flag chooses encrypted and the second direct. The last argument adds the bracket:
  // "Relay" shows as TCP, and an empty text leaves the bracket out.
  EXPECT_EQ(getConnectionText(*ctx, true, false, "Relay"), "Relayed and encrypted connection (TCP)");
  EXPECT_EQ(getConnectionText(*ctx, false, true, ""), "Direct and unencrypted connection");

  // Declared before the badge, which follows it by pointer, so that it is destroyed after the
  // badge.
  QProperty<int> count(0);
  std::unique_ptr<QLabel> badge(unreadMessageCountBuilder(&count));
  EXPECT_TRUE(badge->isHidden());
  count = 3;
  EXPECT_FALSE(badge->isHidden());
  EXPECT_EQ(badge->text(), "3");

  QImage red(4, 4, QImage::Format_ARGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  auto* fallback = new QLabel("fallback");
  std::unique_ptr<QWidget> avatar(buildAvatarWidget(
      *ctx, "data:image/png;base64," + QString::fromLatin1(png.toBase64()), 32, {}, fallback));
  EXPECT_EQ(avatar->objectName(), "avatar");
  // Undecodable data, a header with no data, no address at all and a scheme that is not handled.
  for (const char* bad : {"data:image/png;base64,@@@", "data:image/png", "", "ftp://x"}) {
    auto* fb = new QLabel("fallback");
    std::unique_ptr<QWidget> shown(buildAvatarWidget(*ctx, bad, 32, 4.0, fb));
    // The fallback itself is returned, not wrapped in a holder, so the pointer above owns it.
    EXPECT_EQ(shown.get(), fb) << bad;
  }

  QLineEdit field("old");
  field.selectAll();
  // The whole of "old" was selected, so the whole longer text is selected afterwards, not just its
  // first three characters.
  updateTextAndPreserveSelection(&field, "new text");
  EXPECT_EQ(field.selectedText(), "new text");
  field.deselect();
  updateTextAndPreserveSelection(&field, "other");
  EXPECT_FALSE(field.hasSelectedText());
}

// A loopback server of pictures: "/a.png" is one, anything else is not found.
// "/slow.png" answers once `release` is set.
class PictureServer {
 public:
  explicit PictureServer(const std::string& png) {
    // The handler keeps its own copy of the picture, since it runs on a server thread after the
    // constructor's argument may be gone.
    m_server.Get("/a.png", [png](const httplib::Request&, httplib::Response& res) {
      res.set_content(png, "image/png");
    });
    m_server.Get("/slow.png", [this, png](const httplib::Request&, httplib::Response& res) {
      // A promise can be set only once, so this path serves one request per server.
      asked.set_value();
      released.wait();
      res.set_content(png, "image/png");
    });
    // Bound before the thread starts, so the port is known as soon as the constructor returns; the
    // system picks a free one.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~PictureServer() {
    // Has to come before the stop and the join: a handler still waiting on the slow path would
    // keep the server thread from ending.
    release.set_value();
    m_server.stop();
    m_thread.join();
  }
  QString url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
  }
  std::promise<void> asked, release;

 private:
  // Members are initialised in the order they are declared, so this must stay below release, whose
  // future it takes. Sharing the future lets more than one handler wait on it.
  std::shared_future<void> released = release.get_future().share();
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

// PNG is lossless, so the colour read back from a loaded avatar can be compared exactly.
QByteArray pngOf(QColor colour) {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

TEST_F(DisplayWidgets, AnAvatarFromAnAddressShowsOnceLoadedOrFallsBack) {
  const QByteArray png = pngOf(Qt::blue);
  PictureServer server(png.toStdString());
  auto* fallback = new QLabel("fallback");
  std::unique_ptr<QWidget> loaded(buildAvatarWidget(*ctx, server.url("/a.png"), 32, 4.0, fallback));
  // The address gives a holder at once; the "avatar" label appears in it only after the reply has
  // come.
  ASSERT_TRUE(runner_test::spinUntil([&] { return loaded->findChild<QLabel*>("avatar") != nullptr; }));
  EXPECT_EQ(loaded->findChild<QLabel*>("avatar")->pixmap().toImage().pixelColor(16, 16), QColor(Qt::blue));
  EXPECT_EQ(loaded->findChildren<QLabel*>().size(), 1) << "the fallback has gone";

  auto* missing = new QLabel("fallback");
  std::unique_ptr<QWidget> failed(buildAvatarWidget(*ctx, server.url("/gone.png"), 32, {}, missing));
  EXPECT_TRUE(missing->isHidden()) << "nothing while it loads";
  // The server has no such path, so the load fails and the hidden fallback is shown instead.
  ASSERT_TRUE(runner_test::spinUntil([&] { return !missing->isHidden(); }));
  EXPECT_EQ(failed->findChild<QLabel*>("avatar"), nullptr);

  // A holder that goes before its picture comes stops the load; the window's
  // network access stays.
  auto asked = server.asked.get_future();
  std::unique_ptr<QWidget> gone(
      buildAvatarWidget(*ctx, server.url("/slow.png"), 32, {}, new QLabel("fallback")));
  // Polled without blocking: the request is sent by this thread's event loop, so a plain wait on
  // the future would never end.
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // The handler is still held at this point, so the reply cannot have finished when its holder
  // goes.
  gone.reset();
  auto* network = ctx->container().find<QNetworkAccessManager>();
  ASSERT_NE(network, nullptr);
  EXPECT_TRUE(runner_test::spinUntil([&] {
    // A reply given up with a deferred deletion stays a child of the network access until that
    // event is delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return network->findChildren<QNetworkReply*>().isEmpty();
  }));
}

TEST_F(DisplayWidgets, FingerprintsBadgesRadiosAndTints) {
  onCopyFingerprint(*ctx, "ab:cd");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ab:cd");
  QLabel* toast = content->findChild<QLabel*>("toast");
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->text(), "ab:cd\nCopied");
  // Removed so that the lookup by name below can find only the second toast.
  delete toast;
  QGuiApplication::clipboard()->setText("before");
  onCopyFingerprint(*ctx, "");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  ASSERT_TRUE(content->findChild<QLabel*>("toast"));
  EXPECT_EQ(content->findChild<QLabel*>("toast")->text(), "no fingerprints");

  QProperty<int> count(0);
  std::unique_ptr<QWidget> chat(unreadTopRightBuilder(&count));
  QLabel* badge = chat->findChild<QLabel*>("unreadBadge");
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->size(), QSize(12, 12));
  EXPECT_TRUE(badge->isHidden());
  count = 2;
  EXPECT_EQ(badge->text(), "2");
  // QRect::right() is x + width - 1, hence the 1 taken from the width here.
  EXPECT_EQ(badge->geometry().right(), chat->width() - 1) << "at the top right";

  QVariant chosen;
  // The radio's own value is "b" and the chosen one "a", so it starts unticked; the next one has
  // "a" for both.
  std::unique_ptr<QWidget> unset(getRadio(new QLabel("B"), "b", "a", [&](QVariant v) { chosen = v; }));
  std::unique_ptr<QWidget> set(getRadio(new QLabel("A"), "a", "a", [&](QVariant v) { chosen = v; }));
  EXPECT_TRUE(set->findChild<QRadioButton*>("radio")->isChecked());
  set->findChild<QRadioButton*>("radio")->click();
  EXPECT_FALSE(chosen.isValid()) << "the chosen one again changes nothing";
  unset->findChild<QRadioButton*>("radio")->click();
  EXPECT_EQ(chosen, QVariant("b"));
  EXPECT_FALSE(unset->findChild<QRadioButton*>("radio")->isChecked()) << "until the owner rebuilds it";

  QImage shape(8, 8, QImage::Format_ARGB32);
  shape.fill(Qt::transparent);
  shape.setPixelColor(2, 2, Qt::black);
  // Only the colour is replaced: the opaque pixel turns green and the transparent ones stay
  // transparent.
  const QImage tinted = svgColor(shape, QColor(Qt::green));
  EXPECT_EQ(tinted.pixelColor(2, 2), QColor(Qt::green));
  EXPECT_EQ(tinted.pixelColor(5, 5).alpha(), 0);
  EXPECT_EQ(svgColor(shape, std::nullopt), shape);
}

TEST_F(DisplayWidgets, ABlockedViewTakesNoClickAndLeavingUnblocksIt) {
  auto block = std::make_shared<BlockFlag>();
  auto* button = new QPushButton("act");
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  QWidget* view = buildRemoteBlock(*ctx, block, button, true);
  view->setParent(content.get());
  view->setGeometry(0, 0, 200, 60);
  view->show();
  runner_test::drain();
  // childAt finds the topmost widget at the middle of the view, as a real click would; sending the
  // click to the button directly would bypass any blocking.
  QTest::mouseClick(view->childAt(QPoint(100, 30)), Qt::LeftButton);
  EXPECT_EQ(clicks, 1);

  block->blocked = true;
  QWidget* hit = view->childAt(QPoint(100, 30));
  EXPECT_NE(hit, button);
  QTest::mouseClick(hit, Qt::LeftButton);
  EXPECT_EQ(clicks, 1) << "blocked";
  QEvent leave(QEvent::Leave);
  // Delivered synchronously, so the flag is already cleared on the next line and the button can be
  // hit again.
  QApplication::sendEvent(view, &leave);
  EXPECT_FALSE(block->blocked.value());
  EXPECT_EQ(view->childAt(QPoint(100, 30)), button);
}

}  // namespace
}  // namespace app::common
