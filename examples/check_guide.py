"""Checks that the guide shows only code that runs and names only what the
module has:

- every fenced code block of docs/*.md appears verbatim in a file that the
  example tests run or build (blocks fenced as ```sh are shell commands,
  checked by hand);
- every karvane_wallet_mpc.NAME (and kwm.NAME, the guide's alias) in
  docs/*.md and README.md is an attribute of the built module, which must be
  on PYTHONPATH.

    python check_guide.py REPOSITORY_ROOT
"""
import pathlib
import re
import sys

FENCE = re.compile(r"^```([\w-]*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)
MODULE_NAME = re.compile(r"(?<![\w./-])(?:karvane_wallet_mpc|kwm)((?:\.\w+)+)")

# The files that the example tests run or build.
RUN_FILES = ["examples/python/party.py", "examples/python/minimal_party.py", "examples/python/extended_keys.py",
             "examples/coordinator.py", "examples/run_with_relay.py", "examples/c/party.c",
             "examples/CMakeLists.txt", "examples/relay/minimal_relay.py"]
# The C party's own build files (a CMake project, a pkg-config build
# command), with which the C library check builds it, when present.
C_BUILD_FILES = ["CMakeLists.txt", "*.sh", "Makefile"]
# The module's file names (karvane_wallet_mpc.pyi, karvane_wallet_mpc.abi3.so).
FILE_SUFFIXES = {"pyi", "so"}


def blocks(text):
    """(language, code) of every fenced block."""
    return [(m.group(1), m.group(2)) for m in FENCE.finditer(text)]


def code_faults(root, guides):
    files = [root / name for name in RUN_FILES]
    files += [path for pattern in C_BUILD_FILES for path in sorted((root / "examples" / "c").glob(pattern))]
    sources = [path.read_text() for path in files if path.is_file()]
    faults = []
    for guide in guides:
        for language, code in blocks(guide.read_text()):
            if language != "sh" and not any(code in source for source in sources):
                faults.append(f"{guide.name}: a ```{language} block is in no file the examples run or build:\n{code}")
    return faults


def name_faults(root, texts):
    import karvane_wallet_mpc
    faults = []
    for path in texts:
        for number, line in enumerate(path.read_text().splitlines(), 1):
            for match in MODULE_NAME.finditer(line):
                names = match.group(1).split(".")[1:]
                if names[-1] in FILE_SUFFIXES:
                    continue
                value = karvane_wallet_mpc
                for depth, name in enumerate(names):
                    if not hasattr(value, name):
                        owner = ".".join(["karvane_wallet_mpc"] + names[:depth])
                        faults.append(f"{path.relative_to(root)}:{number}: {match.group(0)}: {owner} has no {name}")
                        break
                    value = getattr(value, name)
    return faults


def main(root):
    root = pathlib.Path(root)
    guides = sorted((root / "docs").glob("*.md"))
    if not guides:
        raise SystemExit("no guide in docs/")
    faults = code_faults(root, guides) + name_faults(root, guides + [root / "README.md"])
    if faults:
        raise SystemExit("\n".join(faults))
    print("every code block of the guide is in a file the examples run; every module name it uses exists")


if __name__ == "__main__":
    main(sys.argv[1])
