/*
 * Builds a small app bundle on disk from one spec: property list, executable script, text resource
 * and a framework reached through links. The plist and the file on disk take the executable's name
 * from the same helper, so they agree.
 */
#include "macos_signing/bundle.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace macos_signing {

namespace {

namespace fs = std::filesystem;

// The explicit chmod gives the exact mode, whatever the process's umask is.
void Write(const fs::path& path, const std::string& text, mode_t mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// "Demo.app" gives "Demo"; a name without ".app" is kept whole, since rfind then returns npos.
std::string ExecutableName(const std::string& bundle_name) {
  return bundle_name.substr(0, bundle_name.rfind(".app"));
}

}  // namespace

// Values go in unescaped, so they must already be valid XML text.
std::string InfoPlist(const AppSpec& machine) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>" +
         ExecutableName(machine.bundle_name) +
         "</string>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" +
         machine.identifier +
         "</string>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
         machine.version +
         "</string>\n"
         "\t<key>CFBundleVersion</key>\n\t<string>" +
         machine.build + "</string>\n</dict>\n</plist>\n";
}

std::string MakeAppBundle(const std::string& parent, const AppSpec& machine) {
  const fs::path app = fs::path(parent) / machine.bundle_name;
  fs::create_directories(app);
  Write(app / "Contents/Info.plist", InfoPlist(machine), 0644);
  Write(app / "Contents/MacOS" / ExecutableName(machine.bundle_name), machine.executable_script, 0755);
  Write(app / "Contents/Resources/release.txt", machine.version + " (" + machine.build + ")\n", 0644);
  const fs::path framework = app / "Contents/Frameworks/Core.framework";
  Write(framework / "Versions/A/Core", "core library " + machine.version + "\n", 0755);
  // Both links are relative, so the bundle can be moved: Core leads to Versions/Current/Core and
  // on to Versions/A/Core. Creating a link that exists throws, so the bundle must be new.
  fs::create_directory_symlink("A", framework / "Versions/Current");
  fs::create_symlink("Versions/Current/Core", framework / "Core");
  return app.string();
}

}  // namespace macos_signing
