#!/usr/bin/env python3
"""Checks that includes and links point only in the allowed directions.

usage: check_dependencies.py SOURCE_DIR BUILD_DIR

Reads BUILD_DIR/compile_commands.json (the include folders) and
BUILD_DIR/target_links.txt (written by cmake/GlimDependencies.cmake), and every
C and C++ file of the source tree. Exits 1 listing each include or link that
the table below does not allow, each use of test code by production code, each
include of a higher layer of the UI program or of another feature, and each
widget a model includes.
"""
import json
import os
import re
import sys

# The UI program's layers, lowest first: production code of a layer uses only its
# own and lower layers. Each folder under app/features/ is an area of its own,
# so one feature never uses another.
APP_LAYERS = ["app/core", "app/kit", "app/session", "app/features", "app/shell"]
FEATURE = re.compile(r"^(app/features/[^/]+)(/|$)")

# Folders, most specific first. A file or target belongs to the first that holds it.
AREAS = APP_LAYERS + ["app/testing"] + [
    "libs/core_abi", "libs/text_util", "libs/macos_paths", "libs/thread_handoff", "libs/test_timing",
    "libs/input_keys", "libs/vumo_common", "libs/enigo", "libs/window_port", "src", "ostlerwick", "app",
    "runner",
    "standin/core", "standin/macos", "standin/servers",
    "bench", "fuzz",
]

# What production code of each area may use besides its own area.
# Production never uses standin/; standin/ never uses the UI program or the runner.
LIBS = [
    "libs/core_abi", "libs/text_util", "libs/macos_paths", "libs/thread_handoff", "libs/input_keys",
    "libs/vumo_common", "libs/enigo"
]
ALLOWED = {
    "libs/core_abi": [],
    "libs/text_util": [],
    "libs/macos_paths": [],
    "libs/thread_handoff": [],
    "libs/test_timing": [],
    "libs/input_keys": [],
    "libs/vumo_common": ["libs/text_util"],
    "libs/enigo": ["libs/text_util", "libs/input_keys", "libs/vumo_common"],
    "src": LIBS,
    "ostlerwick": LIBS,
    "libs/window_port": [],
    "app": LIBS + ["libs/window_port"],
    "runner": LIBS + ["libs/window_port", "app"],
    "standin/core": LIBS,
    "standin/macos": LIBS,
    "standin/servers": LIBS,
    "bench": ["*"],
    "fuzz": ["*"],
}
# Tests (files under tests/ or testing/, and targets built from them) may also use
# the stand-ins, the runner's windows and the test time scale.
TESTS_ALSO = ["standin/core", "standin/macos", "standin/servers", "runner", "libs/test_timing"]
# Besides tests, only these may use test code (fakes, test stores).
TEST_USERS = ["bench", "fuzz"]
# The runner links the core library; on this machine the stand-in plays it.
LINK_SEAMS = {("runner", "core_library")}

# Models hold no widget: files under a model/ folder of the UI program.
MODEL = re.compile(r"^app/(.+/)?model/")
WIDGETS_MODULE = "QtWidgets"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".def", ".inc")


def area_of(rel):
    feature = FEATURE.match(rel)
    if feature:
        return feature.group(1)
    for a in AREAS:
        if rel == a or rel.startswith(a + "/"):
            return a
    return None


def is_test_path(rel):
    return re.search(r"(^|/)(tests|testing)/", rel) is not None


def layer_of(area):
    if area is not None and FEATURE.match(area):
        return APP_LAYERS.index("app/features")
    return APP_LAYERS.index(area) if area in APP_LAYERS else None


def in_app(area):
    return area is not None and (area == "app" or area.startswith("app/"))


def allowed_in_app(src_area, dst_area):
    # The shared test helpers start whole windows, so they may use every layer;
    # every other file, tests too, keeps to the layers.
    if src_area == "app/testing" or dst_area in ("app", "app/testing"):
        return True
    src_layer, dst_layer = layer_of(src_area), layer_of(dst_area)
    if src_layer is None or dst_layer is None:
        return src_area == "app" and dst_layer is not None
    # Down the layers; within the features' layer, only a feature's own files.
    return dst_layer < src_layer or (dst_layer == src_layer and not FEATURE.match(dst_area))


def allowed(src_area, dst_area, test):
    if dst_area is None or src_area is None or src_area == dst_area:
        return True
    if in_app(src_area) and in_app(dst_area):
        return allowed_in_app(src_area, dst_area)
    # Outside the UI program, its parts are one area.
    src_area = "app" if in_app(src_area) else src_area
    dst_area = "app" if in_app(dst_area) else dst_area
    if src_area == dst_area:
        return True
    rules = ALLOWED.get(src_area, [])
    if "*" in rules or dst_area in rules:
        return True
    return test and dst_area in TESTS_ALSO


def include_roots(source, build):
    roots = []
    with open(os.path.join(build, "compile_commands.json")) as f:
        for entry in json.load(f):
            args = entry.get("arguments") or entry["command"].split()
            for i, a in enumerate(args):
                path = None
                if a in ("-I", "-isystem", "-iquote") and i + 1 < len(args):
                    path = args[i + 1]
                elif a.startswith("-I"):
                    path = a[2:]
                elif a.startswith("-isystem") and len(a) > 8:
                    path = a[8:]
                if path and path not in roots:
                    roots.append(path)
    real_source = os.path.realpath(source)
    keep = []
    widgets = set()
    for r in roots:
        # A root in the source tree, or the build tree's folder of header links.
        if os.path.realpath(r).startswith(real_source + os.sep) or r.startswith(os.path.realpath(build)):
            keep.append(r)
        elif os.path.basename(os.path.normpath(r)) == WIDGETS_MODULE and os.path.isdir(r):
            widgets.update(os.listdir(r))
    return keep, widgets


def is_widget(name, target, widget_headers):
    """An include of Qt's widgets module, of a view, or of the kit's widgets."""
    if name == WIDGETS_MODULE or name.startswith(WIDGETS_MODULE + "/") or name in widget_headers:
        return True
    return target is not None and re.search(r"(^|/)(view|widgets)/", target) is not None


def source_files(source):
    skip = re.compile(r"^(build[^/]*|\.[^/]*)$")
    for dirpath, dirnames, filenames in os.walk(source):
        rel_dir = os.path.relpath(dirpath, source)
        if rel_dir == ".":
            dirnames[:] = [d for d in dirnames if not skip.match(d)]
        for name in filenames:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def resolve(path, quoted, name, roots, real_source):
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(path), name))
    candidates += [os.path.join(r, name) for r in roots]
    for c in candidates:
        if os.path.isfile(c):
            real = os.path.realpath(c)
            if real.startswith(real_source + os.sep):
                return os.path.relpath(real, real_source)
            return None
    return None


def check_includes(source, build, problems):
    real_source = os.path.realpath(source)
    roots, widget_headers = include_roots(source, build)
    for path in source_files(source):
        rel = os.path.relpath(path, source)
        src_area = area_of(rel)
        if src_area is None:
            continue
        with open(path, errors="replace") as f:
            text = f.read()
        for quote, name in INCLUDE.findall(text):
            target = resolve(path, quote == '"', name, roots, real_source)
            test = is_test_path(rel)
            if MODEL.match(rel) and not test and is_widget(name, target, widget_headers):
                problems.append(f"{rel}: includes {target or name} (a model may not use a widget)")
            if target is None:
                continue
            dst_area = area_of(target)
            if not allowed(src_area, dst_area, test):
                problems.append(f"{rel}: includes {target} ({src_area} may not use {dst_area})")
            elif not test and is_test_path(target) and src_area not in TEST_USERS:
                problems.append(f"{rel}: includes {target} (production code may not use test code)")


def check_links(source, build, problems):
    real_source = os.path.realpath(source)
    targets = {}
    test_targets = set()
    rows = []
    with open(os.path.join(build, "target_links.txt")) as f:
        for line in f:
            name, folder, kind, links = (line.rstrip("\n").split("\t") + [""])[:4]
            rel = os.path.relpath(os.path.realpath(folder), real_source)
            targets[name] = area_of(rel) if rel != "." else None
            test = kind == "test" or is_test_path(rel + "/")
            if test:
                test_targets.add(name)
            rows.append((name, targets[name], test, links.split()))
    for name, src_area, test, links in rows:
        for link in links:
            alias, _, real = link.partition("=")
            dst_area = targets.get(real or alias)
            if (src_area, alias) in LINK_SEAMS:
                continue
            if not allowed(src_area, dst_area, test):
                problems.append(f"target {name} ({src_area}) links {real or alias} ({dst_area})")
            elif not test and (real or alias) in test_targets and src_area not in TEST_USERS:
                problems.append(f"target {name} ({src_area}) links {real or alias} (test code)")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    source, build = sys.argv[1], sys.argv[2]
    problems = []
    check_includes(source, build, problems)
    check_links(source, build, problems)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} dependencies against the allowed directions (cmake/check_dependencies.py)")
        return 1
    print("dependency directions: all allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
