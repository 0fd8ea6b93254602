#!/usr/bin/env python3
"""The dependency check on small trees: each rule passes what it allows and fails what it forbids."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_dependencies.py")

# (file, what it includes, the complaint expected, or None when allowed)
INCLUDE_CASES = [
    ("app/kit/a.cpp", '"core/clock.h"', None),
    ("app/shell/a.cpp", '"features/home/view/page.h"', None),
    ("app/features/home/view/a.cpp", '"session/model.h"', None),
    ("app/core/a.cpp", '"kit/theme.h"', "app/core may not use app/kit"),
    ("app/kit/a.cpp", '"session/model.h"', "app/kit may not use app/session"),
    ("app/session/a.cpp", '"features/home/view/page.h"', "app/session may not use app/features/home"),
    ("app/features/home/view/a.cpp", '"shell/main.h"', "app/features/home may not use app/shell"),
    ("app/features/home/model/a.cpp", '"features/remote_desktop/model/canvas.h"',
     "app/features/home may not use app/features/remote_desktop"),
    # Tests keep to the layers too; only the shared test helpers reach every layer.
    ("app/core/tests/a_test.cpp", '"shell/main.h"', "app/core may not use app/shell"),
    ("app/session/tests/a_test.cpp", '"testing/windows.h"', None),
    ("app/testing/windows.h", '"shell/main.h"', None),
    ("app/kit/a.cpp", '"testing/windows.h"', "production code may not use test code"),
    # A model holds no widget.
    ("app/features/home/model/a.cpp", "<QWidget>", "a model may not use a widget"),
    ("app/features/home/model/a.cpp", "<QtWidgets/QLabel>", "a model may not use a widget"),
    ("app/features/home/model/a.h", '"features/home/view/page.h"', "a model may not use a widget"),
    ("app/features/home/model/a.cpp", '"kit/widgets/dialog.h"', "a model may not use a widget"),
    ("app/features/home/model/a.cpp", "<QString>", None),
    ("app/features/home/view/a.cpp", "<QWidget>", None),
    ("app/features/home/tests/a_test.cpp", "<QWidget>", None),
]

HEADERS = ["app/core/clock.h", "app/kit/theme.h", "app/kit/widgets/dialog.h", "app/session/model.h",
           "app/features/home/view/page.h", "app/features/remote_desktop/model/canvas.h", "app/shell/main.h",
           "app/testing/windows.h"]


class Tree:
    """A source tree with the given files, and a build tree naming its include folders."""

    def __init__(self, files, links=""):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        self.source, self.build = os.path.join(root, "src"), os.path.join(root, "build")
        qt = os.path.join(root, "qt", "QtWidgets")
        for folder in (self.build, qt):
            os.makedirs(folder)
        for name in ("QWidget", "QLabel", "qwidget.h"):
            open(os.path.join(qt, name), "w").close()
        for rel, text in files.items():
            path = os.path.join(self.source, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        command = f"c++ -I{self.source}/app -isystem {qt} -c x.cpp"
        with open(os.path.join(self.build, "compile_commands.json"), "w") as f:
            json.dump([{"directory": self.build, "command": command, "file": "x.cpp"}], f)
        with open(os.path.join(self.build, "target_links.txt"), "w") as f:
            f.write(links.replace("SRC", self.source))

    def check(self):
        run = subprocess.run([sys.executable, SCRIPT, self.source, self.build], capture_output=True, text=True)
        return run.returncode, run.stdout

    def close(self):
        self.dir.cleanup()


class DependencyRules(unittest.TestCase):
    def check(self, files, links=""):
        tree = Tree(files, links)
        try:
            return tree.check()
        finally:
            tree.close()

    def test_includes(self):
        for rel, include, complaint in INCLUDE_CASES:
            with self.subTest(file=rel, include=include):
                files = {h: "" for h in HEADERS}
                files[rel] = f"#include {include}\n"
                code, out = self.check(files)
                if complaint is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(f"{rel}: includes", out)
                    self.assertIn(complaint, out)

    def test_links(self):
        # (target, its folder, what it links, the complaint expected)
        cases = [
            ("app_kit", "app/kit", "app_core", None),
            ("app_core", "app/core", "app_kit", "target app_core (app/core) links app_kit (app/kit)"),
            ("app_home", "app/features/home", "app_remote_desktop",
             "target app_home (app/features/home) links app_remote_desktop (app/features/remote_desktop)"),
        ]
        folders = {"app_core": "app/core", "app_kit": "app/kit", "app_home": "app/features/home",
                   "app_remote_desktop": "app/features/remote_desktop"}
        for name, folder, link, complaint in cases:
            with self.subTest(target=name, links=link):
                rows = [f"{t}\tSRC/{f}\tprod\t{link if t == name else ''}\n" for t, f in folders.items()]
                files = {f"{f}/x.cpp": "" for f in folders.values()}
                code, out = self.check(files, "".join(rows))
                if complaint is None:
                    self.assertEqual(code, 0, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(complaint, out)


if __name__ == "__main__":
    unittest.main()
