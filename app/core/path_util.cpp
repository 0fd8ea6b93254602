/*
 * Works on path text by cutting it into a root and components and putting them together again.
 * rootOf recognises the root, parse cuts up the rest, and normalized also resolves "." and "..".
 * Equality, containment and relative paths use the normalized form, while join, split, dirname and
 * basename take the path as written. getOtherSidePath chains relative and join to carry a position
 * below one base over to the other side. No state is kept, and the Windows flag must describe the
 * side the path belongs to, not the host.
 */
#include "core/path_util.h"

namespace app::models {

namespace {

// On POSIX a backslash is an ordinary name character, so "a\b" is one component there.
bool isSep(QChar c, bool win) {
  return c == QChar('/') || (win && c == QChar('\\'));
}

bool isDriveLetter(QChar c) {
  return (c >= QChar('a') && c <= QChar('z')) || (c >= QChar('A') && c <= QChar('Z'));
}

struct Parsed {
  // In the side's own form: "/", "C:\", "\", "\\server\share\", or empty.
  QString root;
  QStringList parts;
};

// The length of the root at the start of `p`, and the root in canonical form.
qsizetype rootOf(const QString& p, bool win, QString* root) {
  // The result counts the characters consumed from `p`, which can differ from the length of the
  // canonical root. Without a root it is 0 and `root` stays untouched.
  const qsizetype n = p.size();
  if (!win) {
    if (n == 0 || p[0] != QChar('/')) return 0;
    *root = QStringLiteral("/");
    return 1;
  }
  // Must come before the single-separator case, which would otherwise take "\\server" for the root
  // "\".
  if (n >= 2 && isSep(p[0], true) && isSep(p[1], true)) {
    // \\server\share: two names after the double separator.
    qsizetype i = 2;
    QStringList names;
    // For "\\srv\data\x" the names are "srv" and "data", `i` ends at 11 and the root is
    // "\\srv\data\". With the share missing, the root is just "\\srv\".
    for (int k = 0; k < 2 && i < n; ++k) {
      const qsizetype start = i;
      while (i < n && !isSep(p[i], true)) ++i;
      names << p.mid(start, i - start);
      if (i < n) ++i;
    }
    *root = QStringLiteral("\\\\") + names.join(QChar('\\')) + QChar('\\');
    return i;
  }
  if (n >= 2 && isDriveLetter(p[0]) && p[1] == QChar(':')) {
    // A bare drive means its root here: a file manager has no current folder per drive.
    *root = p.left(2) + QChar('\\');
    // "C:\a" consumes 3 characters and "C:a" only 2, yet both get the root "C:\".
    return n >= 3 && isSep(p[2], true) ? 3 : 2;
  }
  if (n >= 1 && isSep(p[0], true)) {
    *root = QStringLiteral("\\");
    return 1;
  }
  return 0;
}

Parsed parse(const QString& p, bool win) {
  Parsed out;
  qsizetype i = rootOf(p, win, &out.root);
  const qsizetype n = p.size();
  while (i < n) {
    while (i < n && isSep(p[i], win)) ++i;
    const qsizetype start = i;
    while (i < n && !isSep(p[i], win)) ++i;
    // Repeated and trailing separators leave no empty component: "/a//b/" gives "a" and "b".
    if (i > start) out.parts << p.mid(start, i - start);
  }
  return out;
}

QString build(const Parsed& p, bool win) {
  if (p.parts.isEmpty()) return p.root;
  // Every root already ends in a separator, so none is put between it and the first component.
  return p.root + p.parts.join(PathUtil::separator(win));
}

Parsed normalized(const QString& path, bool win) {
  Parsed p = parse(path, win);
  QStringList kept;
  for (const QString& part : p.parts) {
    if (part == QStringLiteral(".")) continue;
    if (part == QStringLiteral("..")) {
      // A ".." removes the component before it, but not another "..". With nothing left to remove,
      // a rooted path drops it and a relative one keeps it: "/a/../../b" becomes "/b", "a/../../b"
      // becomes "../b".
      if (!kept.isEmpty() && kept.last() != QStringLiteral(".."))
        kept.removeLast();
      else if (p.root.isEmpty())
        kept << part;
      continue;
    }
    kept << part;
  }
  p.parts = kept;
  return p;
}

Qt::CaseSensitivity cs(bool win) {
  return win ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// Whether `prefix` names `whole` or a folder above it, component by component.
bool startsWith(const Parsed& whole, const Parsed& prefix, bool win) {
  if (whole.root.compare(prefix.root, cs(win)) != 0) return false;
  // Keeps the index below within `whole.parts`. Comparing whole components means that "/ab" does
  // not count as below "/a".
  if (prefix.parts.size() > whole.parts.size()) return false;
  for (qsizetype i = 0; i < prefix.parts.size(); ++i)
    if (whole.parts[i].compare(prefix.parts[i], cs(win)) != 0) return false;
  return true;
}

}  // namespace

QString PathUtil::join(const QString& base, const QString& name, bool isWindows) {
  if (name.isEmpty()) return base;
  if (base.isEmpty()) return name;
  QString nameRoot;
  if (rootOf(name, isWindows, &nameRoot) > 0) {
    // \x on Windows stays on the drive of the base.
    QString baseRoot;
    // Three characters with a colon in the middle mark a drive root: "C:\a" and "\x" give "C:\x".
    // With a UNC base the name is returned alone.
    if (isWindows && nameRoot == QStringLiteral("\\") && rootOf(base, true, &baseRoot) > 0 &&
        baseRoot.size() == 3 && baseRoot[1] == QChar(':'))
      return baseRoot.left(2) + name;
    return name;
  }
  QString out = base;
  if (isWindows && base.size() == 2 && isDriveLetter(base[0]) && base[1] == QChar(':')) out += QChar('\\');
  // A "/" at the end of a Windows base is enough, so "C:/a/" and "b" give "C:/a/b"; nothing is
  // normalized here.
  if (!isSep(out.back(), isWindows)) out += separator(isWindows);
  return out + name;
}

QStringList PathUtil::split(const QString& path, bool isWindows) {
  Parsed p = parse(path, isWindows);
  if (!p.root.isEmpty()) p.parts.prepend(p.root);
  return p.parts;
}

QString PathUtil::dirname(const QString& path, bool isWindows) {
  Parsed p = parse(path, isWindows);
  // Purely textual: the parent of "a/.." is "a", since ".." is treated like any other component.
  if (!p.parts.isEmpty()) p.parts.removeLast();
  if (p.parts.isEmpty()) return p.root.isEmpty() ? QStringLiteral(".") : p.root;
  return build(p, isWindows);
}

QString PathUtil::basename(const QString& path, bool isWindows) {
  const Parsed p = parse(path, isWindows);
  return p.parts.isEmpty() ? p.root : p.parts.last();
}

QString PathUtil::normalize(const QString& path, bool isWindows) {
  const Parsed p = normalized(path, isWindows);
  // "a/.." leaves neither root nor components and must not become the empty text.
  if (p.root.isEmpty() && p.parts.isEmpty()) return QStringLiteral(".");
  return build(p, isWindows);
}

bool PathUtil::isAbsolute(const QString& path, bool isWindows) {
  QString root;
  // On Windows "\x" and "C:x" count as absolute too, because rootOf finds a root in both.
  return rootOf(path, isWindows, &root) > 0;
}

bool PathUtil::equals(const QString& a, const QString& b, bool isWindows) {
  return normalize(a, isWindows).compare(normalize(b, isWindows), cs(isWindows)) == 0;
}

bool PathUtil::isWithin(const QString& parent, const QString& child, bool isWindows) {
  const Parsed c = normalized(child, isWindows);
  const Parsed p = normalized(parent, isWindows);
  return c.parts.size() > p.parts.size() && startsWith(c, p, isWindows);
}

std::optional<QString> PathUtil::relative(const QString& path, const QString& from, bool isWindows) {
  const Parsed p = normalized(path, isWindows);
  const Parsed f = normalized(from, isWindows);
  if (!startsWith(p, f, isWindows)) return std::nullopt;
  if (p.parts.size() == f.parts.size()) return QStringLiteral(".");
  // Skips the components shared with `from`: "/a/b/c" from "/a" gives "b/c".
  return p.parts.mid(f.parts.size()).join(separator(isWindows));
}

bool PathUtil::validName(const QString& name, bool isWindows) {
  // "." and ".." would name the folder itself or its parent.
  if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
  if (name.contains(QChar('\0'))) return false;
  // Contains both separators, so an accepted name stays a single component.
  static const QString windowsForbidden = QStringLiteral("<>:/\\|?*\"");
  if (!isWindows) return !name.contains(QChar('/'));
  for (QChar c : name)
    if (windowsForbidden.contains(c)) return false;
  return true;
}

std::optional<QString> PathUtil::getOtherSidePath(const QString& sourceBase, const QString& sourcePath,
                                                  bool sourceIsWindows, const QString& destBase,
                                                  bool destIsWindows) {
  const std::optional<QString> rel = relative(sourcePath, sourceBase, sourceIsWindows);
  if (!rel) return std::nullopt;
  QString out = destBase;
  // Cut by the source's rules and joined by the destination's: "C:\a\b\c" below "C:\a" lands at
  // "/d/b/c" for the base "/d". When the source path is the base itself, the "." is skipped and
  // the result is `destBase`.
  for (const QString& part : parse(*rel, sourceIsWindows).parts)
    if (part != QStringLiteral(".")) out = join(out, part, destIsWindows);
  return out;
}

}  // namespace app::models
