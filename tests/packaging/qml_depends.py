#!/usr/bin/env python3
"""The lernox package's Depends name exactly the QML modules the app loads: every module its QML
files import, what those modules import in turn (non-optional imports of their qmldir files and
the imports of their QML files), and the fallback file dialog that QtQuick.Dialogs loads from
C++ where the desktop offers none. A qml6-module-* package in Depends that none of them needs
is reported too. Reads the installed Qt (dpkg -S names the package of each module)."""
import os
import re
import subprocess
import sys

repo, qml_root = sys.argv[1], sys.argv[2]
OWN = {"Lernox"}
# Loaded by QtQuick.Dialogs' C++ when it falls back to its own dialog, not named by any qmldir.
LOADED_FROM_CPP = {"QtQuick.Dialogs": ["QtQuick.Dialogs.quickimpl"]}
IMPORT = re.compile(r"^\s*import\s+([A-Za-z][\w.]*)")


def imports_of_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [m.group(1) for line in f if (m := IMPORT.match(line))]


app_imports = set()
for folder, _, files in os.walk(os.path.join(repo, "src", "app")):
    for name in files:
        if name.endswith(".qml"):
            app_imports.update(imports_of_file(os.path.join(folder, name)))
app_imports -= OWN


def module_dir(module):
    return os.path.join(qml_root, *module.split("."))


needed, todo, missing = set(), sorted(app_imports), []
while todo:
    module = todo.pop()
    if module in needed:
        continue
    needed.add(module)
    folder = module_dir(module)
    qmldir = os.path.join(folder, "qmldir")
    if not os.path.exists(qmldir):
        missing.append(module)
        continue
    todo.extend(LOADED_FROM_CPP.get(module, []))
    with open(qmldir) as f:
        for line in f:
            m = re.match(r"(import|depends)\s+(\S+)", line)  # "optional import" lines are styles left unused
            if m:
                todo.append(m.group(2))
    for sub, dirs, files in os.walk(folder):
        if sub != folder and os.path.exists(os.path.join(sub, "qmldir")):
            dirs[:] = []  # a module of its own
            continue
        # Selectors (+Material, ...) other than the app's Fusion style are never loaded, nor are
        # Qt Design Studio's property sheets.
        base = os.path.basename(sub)
        if (base.startswith("+") and base != "+Fusion") or base == "designer":
            dirs[:] = []
            continue
        for name in files:
            # The Basic style's SelectionRectangle (QtQuick.Shapes) serves table selection, which the app has none of.
            if name.endswith(".qml") and not name.startswith("SelectionRectangle"):
                todo.extend(imports_of_file(os.path.join(sub, name)))

if missing:
    sys.exit("QML modules imported but not installed here: " + ", ".join(sorted(missing)))


def package_of(module):
    out = subprocess.run(["dpkg", "-S", os.path.realpath(os.path.join(module_dir(module), "qmldir"))],
                         capture_output=True, text=True)
    return out.stdout.split(":")[0] if out.returncode == 0 else None


packages = {}
for module in needed:
    package = package_of(module)
    if package and package.startswith("qml6-module-"):
        packages.setdefault(package, []).append(module)

with open(os.path.join(repo, "debian", "control")) as f:
    control = f.read()
stanza = re.search(r"^Package: lernox\n(.*?)(?:\n\n|\Z)", control, re.S | re.M).group(1)
depends_field = re.search(r"^Depends:(.*?)(?=^\S)", stanza + "\nEnd:", re.S | re.M).group(1)
depends = {d.strip().split()[0] for d in depends_field.split(",") if d.strip()}
declared = {d for d in depends if d.startswith("qml6-module-")}

with open(os.path.join(repo, "scripts", "packages.txt")) as f:
    listed = {line.strip() for line in f if line.strip() and not line.startswith("#")}

failures = []
for package in sorted(set(packages) - declared):
    failures.append(f"debian/control: lernox needs {package} for {', '.join(sorted(packages[package]))}")
for package in sorted(declared - set(packages)):
    failures.append(f"debian/control: lernox depends on {package}, which no QML module it loads needs")
for package in sorted(set(packages) - listed):
    failures.append(f"scripts/packages.txt lacks {package} ({', '.join(sorted(packages[package]))})")
if failures:
    sys.exit("\n".join(failures))
print("QML modules in Depends:", ", ".join(sorted(declared)))
