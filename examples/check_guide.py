"""Checks that the guide shows only code that runs and names only what the
module has:

- every fenced code block of docs/*.md appears verbatim in a file that the
  example tests run or build (blocks fenced as ```sh are shell commands,
  checked by hand);
- the ```c blocks whose first line is not indented, taken in order through
  docs/*.md, compile as one translation unit against the source tree's
  velto.h, with the flags of the guide's build line and the checks that
  current compilers make errors (the indented blocks are excerpts from
  inside functions);
- every karvane_wallet_mpc.NAME (and kwm.NAME, the guide's alias) in
  docs/*.md and README.md is an attribute of the built module, which must be
  on PYTHONPATH.

    python check_guide.py REPOSITORY_ROOT [--cc C_COMPILER]
"""
import argparse
import pathlib
import re
import subprocess
import tempfile

FENCE = re.compile(r"^```([\w-]*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)
MODULE_NAME = re.compile(r"(?<![\w./-])(?:karvane_wallet_mpc|kwm)((?:\.\w+)+)")

# The files that the example tests run or build.
RUN_FILES = ["examples/python/party.py", "examples/python/minimal_party.py", "examples/python/extended_keys.py",
             "examples/coordinator.py", "examples/run_with_relay.py", "examples/c/party.c",
             "examples/CMakeLists.txt", "examples/relay/minimal_relay.py"]
# The C party's own build files (a CMake project, a pkg-config build
# command), with which the C library check builds it, when present.
C_BUILD_FILES = ["CMakeLists.txt", "*.sh", "Makefile"]
# The guide's build line (-std=c11 -Wall -Wextra -pthread), and what GCC 14
# and Clang 16 and later refuse by default: a C block that leans on an
# implicit declaration compiles with a warning under older compilers only.
C_FLAGS = ["-std=c11", "-Wall", "-Wextra", "-pthread", "-Werror=implicit-function-declaration", "-Werror=implicit-int",
           "-Werror=incompatible-pointer-types", "-Werror=int-conversion", "-pedantic-errors"]
# Where velto.h stands in the source tree.
HEADER_DIR = "executor/bindings"
# The module's file names (karvane_wallet_mpc.pyi, karvane_wallet_mpc.abi3.so).
FILE_SUFFIXES = {"pyi", "so"}


def blocks(text):
    """(language, code) of every fenced block."""
    return [(m.group(1), m.group(2)) for m in FENCE.finditer(text)]


def c_unit(guides):
    """The guide's C as one translation unit: every ```c block whose first
    line is not indented, in order, each under a #line that names its place
    in the guide, so that the compiler's messages point there."""
    unit = ""
    for guide in guides:
        text = guide.read_text()
        for m in FENCE.finditer(text):
            code = m.group(2)
            if m.group(1) == "c" and code[:1] not in (" ", "\t"):
                line = text.count("\n", 0, m.start(2)) + 1
                unit += f'#line {line} "{guide.name}"\n{code}'
    return unit


def c_command(cc, header_dir, source, output):
    """The command that compiles source into the object file output (-c)
    with C_FLAGS, velto.h from header_dir."""
    return [cc, *C_FLAGS, "-I", str(header_dir), "-c", str(source), "-o", str(output)]


def c_compile_faults(root, unit, cc):
    """The compiler's complaints about unit, an object file compiled (-c)
    with C_FLAGS, or none."""
    with tempfile.TemporaryDirectory() as scratch:
        source = pathlib.Path(scratch) / "guide.c"
        source.write_text(unit)
        try:
            run = subprocess.run(c_command(cc, root / HEADER_DIR, source, pathlib.Path(scratch) / "guide.o"),
                                 capture_output=True, text=True)
        except OSError as e:
            return [f"the C compiler {cc} cannot be run: {e.strerror} (name one with --cc)"]
    if run.returncode != 0:
        return [f"the guide's top-level C blocks do not compile as one unit ({cc} {' '.join(C_FLAGS)}):\n"
                + run.stderr]
    return []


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
    try:
        import karvane_wallet_mpc
    except ImportError as e:
        return [f"the module karvane_wallet_mpc cannot be imported ({e}): put the built module on PYTHONPATH"]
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


def main():
    parser = argparse.ArgumentParser(description="Checks the guide's code blocks and module names.")
    parser.add_argument("root", type=pathlib.Path, help="the repository's root")
    parser.add_argument("--cc", default="cc", help="the C compiler (default: cc)")
    args = parser.parse_args()
    guides = sorted((args.root / "docs").glob("*.md"))
    if not guides:
        raise SystemExit("no guide in docs/")
    unit = c_unit(guides)
    if not unit:
        raise SystemExit("the guide shows no top-level C block")
    faults = (code_faults(args.root, guides) + c_compile_faults(args.root, unit, args.cc)
              + name_faults(args.root, guides + [args.root / "README.md"]))
    if faults:
        raise SystemExit("\n".join(faults))
    print("every code block of the guide is in a file the examples run, its C compiles as one unit, "
          "and every module name it uses exists")


if __name__ == "__main__":
    main()
