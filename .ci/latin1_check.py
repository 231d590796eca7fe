#!/usr/bin/env python3
"""Fails on a Latin-1 literal that holds a character outside ASCII.

The sources are UTF-8, so a literal such as QLatin1String("kısım") hands Qt
the UTF-8 bytes of "ı" to read as two Latin-1 characters: the text is not
the one written, and a compare with it never matches. Such a text belongs
in QStringLiteral or a u"" view. Escapes (\\xe7) are left alone: they name
the Latin-1 character meant.

Usage: latin1_check.py ROOT [FOLDER ...]   (folders under ROOT; default src
tests bench). Prints one line per literal found, or one line saying how many
files are clean; the exit status is 1 when something was found."""
import re
import sys
from pathlib import Path

SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".cxx", ".inc"}
DEFAULT_FOLDERS = ["src", "tests", "bench"]

# The calls that read their literal as Latin-1.
LATIN1 = re.compile(r"\b(QLatin1String|QLatin1Char|QLatin1Literal|QLatin1StringView|fromLatin1)\s*\(")
# One literal (an optional prefix, then a quoted run), spaces between.
LITERAL = re.compile(r'\s*(?:u8|u|U|L)?("(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\')')


def raw_prefix(text, i):
    """Whether the R at `i` opens a raw string: it stands alone or after
    one of the encoding prefixes, not at the end of a longer name."""
    start = i
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return text[start:i] in ("", "u8", "u", "U", "L")


def blank(text):
    """Two copies of the text with every comment replaced by spaces (line
    feeds kept, so offsets and line numbers stay): the code, and the code
    with the inside of every string, character and raw string literal
    blanked too (where a call is looked for)."""
    code = []
    calls = []
    i = 0
    n = len(text)

    def keep(piece, inside=None):
        code.append(piece)
        calls.append(piece if inside is None else inside)

    def spaces(piece):
        return "".join(ch if ch == "\n" else " " for ch in piece)

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            keep(spaces(text[i:end]))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            keep(spaces(text[i:end]))
            i = end
        elif c == "R" and text.startswith('"', i + 1) and raw_prefix(text, i):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren] if open_paren >= 0 else ""
            end = text.find(")" + delimiter + '"', open_paren) if open_paren >= 0 else -1
            end = n if end < 0 else end + len(delimiter) + 2
            keep(text[i:end], spaces(text[i:end]))
            i = end
        elif c in "\"'":
            # A quote after a digit is a digit separator (1'000), not a literal.
            if c == "'" and i > 0 and text[i - 1].isdigit() and not text.startswith("u8", i - 2):
                keep(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            keep(text[i:j], spaces(text[i:j]))
            i = j
        else:
            keep(c)
            i += 1
    return "".join(code), "".join(calls)


def findings(path, shown):
    """(shown path:line, call, literal) for each Latin-1 literal of the file
    holding a non-ASCII character."""
    text = path.read_text(encoding="utf-8", errors="surrogateescape")
    if "Latin1" not in text:
        return []
    code, calls = blank(text)
    found = []
    for call in LATIN1.finditer(calls):
        position = call.end()
        literals = []
        while True:
            literal = LITERAL.match(code, position)
            if not literal:
                break
            literals.append(literal.group(1))
            position = literal.end()
        if any(ord(ch) > 0x7F for literal in literals for ch in literal):
            line = code.count("\n", 0, call.start()) + 1
            found.append((f"{shown}:{line}", call.group(1), " ".join(literals)))
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-3], file=sys.stderr)
        return 2
    root = Path(argv[1]).resolve()
    folders = argv[2:] or DEFAULT_FOLDERS
    files = 0
    problems = []
    for folder in folders:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            files += 1
            problems += findings(path, path.relative_to(root).as_posix())
    for where, call, literal in problems:
        print(f"{where}: {call}({literal}) holds a character outside ASCII; write it as QStringLiteral or u\"\"")
    if problems:
        return 1
    print(f"latin1: no Latin-1 literal of {files} files holds a character outside ASCII")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
