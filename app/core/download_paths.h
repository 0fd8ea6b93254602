// The checks on names and folders the remote side dictates for a download, so
// that a peer cannot make a download land outside the folder the user chose.
#pragma once

#include <QString>
#include <stdexcept>

namespace app::models {

// A path the peer sent that may not be created here; callers tell it apart from
// other failures.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const QString& message)
      : std::runtime_error(message.toStdString()), m_message(message) {}
  const QString& message() const { return m_message; }

 private:
  QString m_message;
};

class DownloadPaths {
 public:
  // A name received for a download that may be created under the target's rules.
  static bool validName(const QString& name, bool isWindows);
  // The folder below `destRoot` that mirrors `sourceDir` below `sourceRoot`.
  // Throws FormatError "Invalid download directory: <sourceDir>".
  static QString mapDirectory(const QString& sourceRoot, const QString& sourceDir, const QString& destRoot,
                              bool sourceIsWindows, bool destIsWindows);
  // Local paths: throws FormatError when a component between `root` (not
  // itself examined) and `target` is a symbolic link; missing components pass.
  static void ensureNoLinks(const QString& root, const QString& target);
};

}  // namespace app::models
