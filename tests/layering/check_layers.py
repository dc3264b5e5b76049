#!/usr/bin/env python3
"""Checks every #include between the folders of src/ against the table of allowed edges, and that only
the window and the programs see Qt. Prints each offending line; exits 1 when there is one."""
import pathlib
import re
import sys

# Which folders each folder may include. Dependencies point down: a folder never names one above it.
ALLOWED = {
    "platform": set(),
    "log": {"platform"},
    "settings": {"platform"},
    "mail": {"platform"},
    "netservices": {"platform"},
    "publish": {"platform", "log", "settings", "mail", "netservices"},
    "engine": {"platform", "log", "settings", "mail", "netservices", "publish"},
    "ui": {"platform", "log", "settings", "mail", "netservices", "publish", "engine", "resources"},
    "app": {"platform", "log", "settings", "mail", "netservices", "publish", "engine", "ui", "resources"},
}
QT_FOLDERS = {"ui", "app"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def main(root):
    src = pathlib.Path(root) / "src"
    problems = []
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in ALLOWED:
            problems.append(f"src/{folder}: a folder the table does not know; add its edges")
            continue
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                bracket, name = m.groups()
                where = f"{path.relative_to(root)}:{number}"
                if bracket == "<" and re.match(r"Q[A-Za-z]", name) and folder not in QT_FOLDERS:
                    problems.append(f"{where}: Qt header <{name}> below the window")
                head = name.split("/", 1)[0] if "/" in name else None
                if head and (head in ALLOWED or head == "resources") and head != folder \
                        and head not in ALLOWED[folder]:
                    problems.append(f"{where}: src/{folder} may not include {head}/ ({name})")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
