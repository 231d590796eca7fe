#!/usr/bin/env python3
"""Checks that every include under src/ runs down the declared layers.

src/core/LAYERS lists the folders of src/core bottom to top; src/ui sits
above all of them and src/app above src/ui. A file may include its own
folder and the folders below it. This prints one line per include that
reaches a folder above its own (file, line, the include and the two
folders), and per folder of src/core missing from the declaration, then
exits with status 1; a clean tree prints one line and exits with 0.

Quoted and angle-bracket includes of "core/...", "ui/..." and "app/..." are
checked, and quoted includes relative to the including file that resolve
under src/; anything else (the standard library, Qt, generated headers) is not a
folder of ours.

Usage: layer_check.py [ROOT]   (ROOT: the source tree, default this script's
parent's parent)
"""
import os
import posixpath
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = {".h", ".hpp", ".hh", ".cpp", ".cc", ".cxx", ".inl", ".ipp"}
FOLDER_NAME = re.compile(r"^[a-z0-9_]+$")


class Declaration:
    """The declared order: core folders by position, then ui, then app."""

    def __init__(self, folders):
        self.core = list(folders)
        self.rank = {name: i for i, name in enumerate(self.core)}
        self.ui = len(self.core)
        self.app = len(self.core) + 1


def read_declaration(path, problems):
    """The folders of the LAYERS file, bottom to top; problems are appended."""
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as e:
        problems.append(f"{path}: cannot be read ({e.strerror})")
        return None
    folders = []
    for number, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        if not FOLDER_NAME.match(text):
            problems.append(f"{path.name}:{number}: not one folder name: {line.strip()}")
        elif text in ("ui", "app"):
            problems.append(f"{path.name}:{number}: {text} is not a folder of src/core")
        elif text in folders:
            problems.append(f"{path.name}:{number}: {text} is declared twice")
        else:
            folders.append(text)
    return Declaration(folders)


def layer_of(relative, declaration):
    """(rank, name) of a path relative to src/, or None when it is in no layer.

    A folder of src/core that is not declared has rank None and its name."""
    parts = relative.split("/")
    if parts[0] == "core" and len(parts) >= 3:
        return declaration.rank.get(parts[1]), parts[1]
    if parts[0] == "ui" and len(parts) >= 2:
        return declaration.ui, "ui"
    if parts[0] == "app" and len(parts) >= 2:
        return declaration.app, "app"
    return None


def include_target(include, quoted, including_folder, src):
    """The included path relative to src/, or None when it is not ours."""
    if include.split("/", 1)[0] in ("core", "ui", "app"):
        return posixpath.normpath(include)
    if not quoted:
        return None
    # Relative to the including file: only when it names a file of src/.
    candidate = posixpath.normpath(posixpath.join(including_folder, include))
    if candidate.startswith("../") or not (src / candidate).is_file():
        return None
    return candidate


def check(root):
    """The problems of the tree at `root` (one line each) and the file count."""
    src = Path(root) / "src"
    problems = []
    declaration = read_declaration(src / "core" / "LAYERS", problems)
    if declaration is None:
        return problems, 0
    core = src / "core"
    if core.is_dir():
        for entry in sorted(core.iterdir()):
            if entry.is_dir() and entry.name not in declaration.rank:
                problems.append(f"src/core/{entry.name}: folder not declared in src/core/LAYERS")
    files = 0
    for folder, dirs, names in os.walk(src):
        dirs.sort()
        for name in sorted(names):
            path = Path(folder) / name
            if path.suffix not in SOURCE_SUFFIXES:
                continue
            relative = path.relative_to(src).as_posix()
            own = layer_of(relative, declaration)
            if own is None:
                if relative.startswith("core/"):
                    problems.append(f"src/{relative}: a source file outside the folders of src/core")
                continue
            files += 1
            own_rank, own_name = own
            if own_rank is None:
                continue  # its folder is reported once above
            problems.extend(check_file(path, relative, own_rank, own_name, declaration, src))
    return problems, files


def check_file(path, relative, own_rank, own_name, declaration, src):
    """One line per include of `path` that reaches above its layer."""
    found = []
    text = path.read_text(encoding="utf-8", errors="replace")
    including_folder = posixpath.dirname(relative)
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        target = include_target(match.group(2), match.group(1) == '"', including_folder, src)
        layer = layer_of(target, declaration) if target else None
        if layer is None:
            continue
        rank, name = layer
        opening = match.group(1)
        written = opening + match.group(2) + (">" if opening == "<" else '"')
        if rank is None:
            found.append(f"src/{relative}:{number}: #include {written}: {name} is not declared in src/core/LAYERS")
        elif rank > own_rank:
            found.append(f"src/{relative}:{number}: #include {written}: {own_name} includes {name}, "
                         f"which lies above it")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    problems, files = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) with the layers of src/ (declared in src/core/LAYERS)")
        return 1
    print(f"layers: every include of {files} files runs down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
