// Both sides' path rules on one host, and the checks that keep a download in
// the folder the user chose.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>

#include "core/download_paths.h"
#include "core/path_util.h"

namespace {

using app::models::DownloadPaths;
using app::models::FormatError;
using app::models::PathUtil;

constexpr bool kWin = true, kPosix = false;

// One name under one side's rules, with the expected verdict of both checks.
struct NameCase {
  const char* name;
  bool win;
  bool typed;     // PathUtil::validName
  bool download;  // DownloadPaths::validName
};

TEST(PathRules, NamesUnderEachRule) {
  // The colon and the backslash are ordinary characters in a POSIX name and are refused under the
  // Windows rules. The two checks part only on "dot." and "space " under Windows: the typed check
  // accepts them, the download check does not.
  const NameCase cases[] = {
      {"a:b", kWin, false, false},       {"a:b", kPosix, true, true},      {"", kWin, false, false},
      {"", kPosix, false, false},        {".", kPosix, false, false},      {"..", kWin, false, false},
      {"a/b", kPosix, false, false},     {"a\\b", kPosix, true, true},     {"a\\b", kWin, false, false},
      {"dot.", kWin, true, false},       {"dot.", kPosix, true, true},     {"space ", kWin, true, false},
      {"space ", kPosix, true, true},    {"q\"uote", kWin, false, false},  {"st*r", kWin, false, false},
      {"ok name.txt", kWin, true, true}, {"..hidden", kPosix, true, true},
  };
  for (const NameCase& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    EXPECT_EQ(PathUtil::validName(name, c.win), c.typed) << c.name << " win=" << c.win;
    EXPECT_EQ(DownloadPaths::validName(name, c.win), c.download) << c.name << " win=" << c.win;
  }
  // Built from a QChar because the table holds C strings, which would end at the NUL.
  const QString nul = QStringLiteral("a") + QChar('\0');
  EXPECT_FALSE(PathUtil::validName(nul, kPosix));
  EXPECT_FALSE(DownloadPaths::validName(nul, kWin));
}

TEST(PathRules, JoinSplitAndDirnameAtRootsAndDrives) {
  // An absolute name replaces the base, but "\y" has no drive and keeps that of the base: C:\x and
  // \y give C:\y. Separators already in the base stay as written, so C:/x and a give C:/x\a.
  struct Join {
    const char *base, *name;
    bool win;
    const char* out;
  } joins[] = {
      {"/", "a", kPosix, "/a"},          {"/a", "b", kPosix, "/a/b"},
      {"/a/", "b", kPosix, "/a/b"},      {"", "b", kPosix, "b"},
      {"/a", "/b", kPosix, "/b"},        {"C:\\", "a", kWin, "C:\\a"},
      {"C:", "a", kWin, "C:\\a"},        {"C:/x", "a", kWin, "C:/x\\a"},
      {"/", "C:", kWin, "C:"},           {"C:\\x", "\\y", kWin, "C:\\y"},
      {"C:\\x", "D:\\y", kWin, "D:\\y"}, {"\\\\srv\\share", "a", kWin, "\\\\srv\\share\\a"},
  };
  for (const Join& j : joins)
    EXPECT_EQ(PathUtil::join(j.base, j.name, j.win), QString(j.out)) << j.base << " + " << j.name;

  // The root is one part of its own and carries its separator: "C:" becomes "C:\", and a network
  // share counts as a root too. Doubled and trailing separators make no empty parts, so /a//b/ is
  // "/", "a", "b".
  struct Split {
    const char* path;
    bool win;
    QStringList out;
  } splits[] = {
      {"/", kPosix, {"/"}},        {"/a//b/", kPosix, {"/", "a", "b"}},
      {"a/b", kPosix, {"a", "b"}}, {"C:\\a/b", kWin, {"C:\\", "a", "b"}},
      {"C:", kWin, {"C:\\"}},      {"\\\\srv\\share\\a", kWin, {"\\\\srv\\share\\", "a"}},
      {"a\\b", kPosix, {"a\\b"}},
  };
  for (const Split& s : splits) EXPECT_EQ(PathUtil::split(s.path, s.win), s.out) << s.path;

  // A root is its own parent and a bare name has "." as its parent. Unlike join, dirname writes
  // the result with the side's own separator: C:/a/b gives C:\a. In /a\b the backslash belongs to
  // the name, so the parent is "/".
  struct Dir {
    const char* path;
    bool win;
    const char* out;
  } dirs[] = {
      {"/", kPosix, "/"},        {"/a", kPosix, "/"},
      {"/a/b/", kPosix, "/a"},   {"a", kPosix, "."},
      {"C:\\", kWin, "C:\\"},    {"C:\\a", kWin, "C:\\"},
      {"C:/a/b", kWin, "C:\\a"}, {"\\\\srv\\share\\a", kWin, "\\\\srv\\share\\"},
      {"/a\\b", kPosix, "/"},
  };
  for (const Dir& d : dirs) EXPECT_EQ(PathUtil::dirname(d.path, d.win), QString(d.out)) << d.path;
}

TEST(PathRules, WindowsComparisonsIgnoreCasePosixOnesDoNot) {
  EXPECT_TRUE(PathUtil::equals("C:\\Data\\A", "c:/data/a/", kWin));
  EXPECT_TRUE(PathUtil::isWithin("C:\\DATA", "c:\\data\\x", kWin));
  EXPECT_FALSE(PathUtil::equals("/Data", "/data", kPosix));
  EXPECT_FALSE(PathUtil::isWithin("/Data", "/data/x", kPosix));
  // A folder does not count as being within itself; equals covers that case.
  EXPECT_FALSE(PathUtil::isWithin("/a", "/a", kPosix));
  // Whole parts are compared, not text: /ab begins with /a but lies beside it.
  EXPECT_FALSE(PathUtil::isWithin("/a", "/ab", kPosix));
  // The ".." has to be resolved first: /a/../b begins with the part a, yet it means /b.
  EXPECT_FALSE(PathUtil::isWithin("/a", "/a/../b", kPosix));
  EXPECT_EQ(PathUtil::relative("/a/b/c", "/a", kPosix), QString("b/c"));
  // Equal folders give ".", while nullopt is the answer for a path outside the base.
  EXPECT_EQ(PathUtil::relative("/a", "/a/", kPosix), QString("."));
  EXPECT_EQ(PathUtil::relative("/b", "/a", kPosix), std::nullopt);
}

TEST(PathRules, OtherSidePathRebuildsUnderTheDestinationRules) {
  EXPECT_EQ(PathUtil::getOtherSidePath("/home/u/docs", "/home/u/docs/a/b", kPosix, "C:\\up", kWin),
            QString("C:\\up\\a\\b"));
  EXPECT_EQ(PathUtil::getOtherSidePath("C:\\Data", "c:\\data\\x\\y", kWin, "/srv", kPosix),
            QString("/srv/x/y"));
  EXPECT_EQ(PathUtil::getOtherSidePath("/a", "/a", kPosix, "/dest", kPosix), QString("/dest"));
  EXPECT_EQ(PathUtil::getOtherSidePath("/a", "/elsewhere/b", kPosix, "/dest", kPosix), std::nullopt);
}

TEST(DownloadPathsTest, MapDirectory) {
  // root and dir follow the srcWin rules, dest and the result the dstWin rules. Each name below
  // root must also be valid at the destination: "trailing." is fine for a POSIX destination and
  // refused for a Windows one, and a\b, a single POSIX name, may not turn into two Windows
  // folders.
  struct Case {
    const char *root, *dir, *dest;
    bool srcWin, dstWin;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"C:\\data", "C:\\data\\a\\b", "/home/u/data", kWin, kPosix, "/home/u/data/a/b"},
      {"C:\\data", "c:\\DATA", "/home/u/data", kWin, kPosix, "/home/u/data"},
      {"/r", "/r", "/d", kPosix, kPosix, "/d"},
      {"/r", "/r/x/../../etc", "/d", kPosix, kPosix, nullptr},
      {"/r", "/other/x", "/d", kPosix, kPosix, nullptr},
      {"/r", "/rx", "/d", kPosix, kPosix, nullptr},
      {"C:\\data", "C:\\data\\..\\x", "/d", kWin, kPosix, nullptr},
      {"C:\\data", "C:/data/..", "/d", kWin, kPosix, nullptr},
      {"/r", "/r/a\\b", "C:\\d", kPosix, kWin, nullptr},
      {"/r", "/r/trailing.", "C:\\d", kPosix, kWin, nullptr},
      {"/r", "/r/trailing.", "/d", kPosix, kPosix, "/d/trailing."},
      {"/r", "/r/a/b", "C:\\d", kPosix, kWin, "C:\\d\\a\\b"},
  };
  for (const Case& c : cases) {
    if (c.out) {
      EXPECT_EQ(DownloadPaths::mapDirectory(c.root, c.dir, c.dest, c.srcWin, c.dstWin), QString(c.out))
          << c.dir;
      continue;
    }
    // ADD_FAILURE is reached only when the call did not throw. The message must quote dir as it
    // was passed in, before any clean-up of separators or "..".
    try {
      DownloadPaths::mapDirectory(c.root, c.dir, c.dest, c.srcWin, c.dstWin);
      ADD_FAILURE() << "accepted " << c.dir;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Invalid download directory: ") + c.dir);
    }
  }
  // Kept out of the table for the same reason as the NUL name above: a const char* cannot carry
  // it.
  EXPECT_THROW(DownloadPaths::mapDirectory("/r", QStringLiteral("/r/a") + QChar('\0'), "/d", kPosix, kPosix),
               FormatError);
}

TEST(DownloadPathsTest, EnsureNoLinksNamesTheFirstLinkOnARealTree) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString root = tmp.path();
  ASSERT_TRUE(QDir(root).mkpath("a/real"));
  ASSERT_TRUE(QDir(root).mkpath("elsewhere"));
  // The target is an existing folder inside the root, so being a link is the only ground for
  // refusing it. This overload throws if the link cannot be made, so the test cannot go on without
  // one.
  std::filesystem::create_directory_symlink((root + "/elsewhere").toStdString(),
                                            (root + "/a/link").toStdString());

  EXPECT_NO_THROW(DownloadPaths::ensureNoLinks(root, root));
  // Parts that do not exist yet are accepted: a/real is there, not/yet is not.
  EXPECT_NO_THROW(DownloadPaths::ensureNoLinks(root, root + "/a/real/not/yet"));
  try {
    // The link sits in the middle of the path and nothing exists below it. The message must name
    // the link itself, not the whole path asked for.
    DownloadPaths::ensureNoLinks(root, root + "/a/link/missing/deeper");
    ADD_FAILURE() << "a link passed";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "Download directory contains a link: " + root + "/a/link");
  }
  try {
    // A folder outside the root gets the message mapDirectory uses, not the one about links.
    DownloadPaths::ensureNoLinks(root + "/a", root + "/b");
    ADD_FAILURE() << "a folder outside the root passed";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "Invalid download directory: " + root + "/b");
  }
  // The root itself may be a link: only what lies below it is the peer's doing.
  EXPECT_NO_THROW(DownloadPaths::ensureNoLinks(root + "/a/link", root + "/a/link/x"));
}

}  // namespace
