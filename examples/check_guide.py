"""Checks that the guide shows only code that runs: every fenced code block
of docs/*.md appears verbatim in a file under examples/, which the example
tests run. Blocks fenced as ```sh are shell commands, checked by hand.

    python check_guide.py REPOSITORY_ROOT
"""
import pathlib
import re
import sys

FENCE = re.compile(r"^```([\w-]*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def blocks(text):
    """(language, code) of every fenced block."""
    return [(m.group(1), m.group(2)) for m in FENCE.finditer(text)]


def main(root):
    root = pathlib.Path(root)
    sources = {p: p.read_text() for p in (root / "examples").rglob("*") if p.suffix in (".py", ".c", ".txt", ".sh")}
    guides = sorted((root / "docs").glob("*.md"))
    if not guides:
        raise SystemExit("no guide in docs/")
    missing = []
    checked = 0
    for guide in guides:
        for language, code in blocks(guide.read_text()):
            if language == "sh":
                continue
            checked += 1
            if not any(code in source for source in sources.values()):
                missing.append(f"{guide.name}: a ```{language} block not found under examples/:\n{code}")
    if missing:
        raise SystemExit("\n".join(missing))
    print(f"{checked} code blocks of the guide found in examples/")


if __name__ == "__main__":
    main(sys.argv[1])
