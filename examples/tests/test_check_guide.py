"""The check of the guide's C: which blocks make the translation unit, that
the check refuses what compilers that make implicit declarations errors
refuse, although GCC 12 alone only warns, and that it names what it lacks
(the module, the C compiler) in one line."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples"))
import check_guide  # noqa: E402


def test_only_top_level_c_blocks_make_the_unit(tmp_path):
    guide = tmp_path / "guide.md"
    guide.write_text("A guide.\n\n"
                     "```c\nint first;\n```\n\n"
                     "```c\n  } else if (excerpt) {\n```\n\n"
                     "```python\nx = 1\n```\n\n"
                     "```cmake\nfind_package(velto)\n```\n\n"
                     "```c\nint last;\nint lines;\n```\n")
    # Each block under a #line that names the guide's line of its first line.
    assert check_guide.c_unit([guide]) == '#line 4 "guide.md"\nint first;\n#line 20 "guide.md"\nint last;\nint lines;\n'


GUIDE = ROOT / "docs" / "user-guide.md"
MACRO = "#define _POSIX_C_SOURCE 200809L\n"


def test_the_guide_shows_the_command_of_the_check():
    command = " ".join(check_guide.c_command("cc", check_guide.HEADER_DIR, "guide.c", "guide.o"))
    assert f"```sh\n{command}\n```" in GUIDE.read_text()


@pytest.mark.parametrize("change, named", [
    # Without the feature-test macro -std=c11 hides pthread_condattr_setclock.
    (lambda unit: unit.replace(MACRO, ""), "pthread_condattr_setclock"),
    # A helper the guide never shows.
    (lambda unit: unit + "static char* shown(struct Completion* c) { return dup_text(c->first); }\n", "dup_text"),
], ids=["without the feature-test macro", "with a helper never shown"])
def test_the_check_refuses_a_unit_that_needs_an_implicit_declaration(cc, change, named):
    unit = check_guide.c_unit([GUIDE])
    assert unit.count(MACRO) == 1
    assert check_guide.c_compile_faults(ROOT, unit, cc) == []
    faults = check_guide.c_compile_faults(ROOT, change(unit), cc)
    # Compilers word the refusal differently (GCC: "implicit declaration of
    # function", Clang: "call to undeclared function"), and quote the name
    # with ' or with typographic quotes, by locale: what every one shows is
    # an error line that names the function.
    assert len(faults) == 1, faults
    assert any(re.search(rf"\berror: .*\W{named}\W", line) for line in faults[0].splitlines()), faults


@pytest.mark.parametrize("isolated, compiler, missing", [
    # -S leaves site-packages out: only PYTHONPATH could supply the module.
    (True, None, "the module karvane_wallet_mpc cannot be imported"),
    (False, "/nonexistent/cc", "the C compiler /nonexistent/cc cannot be run"),
], ids=["without the module", "without the C compiler"])
def test_the_check_names_what_is_missing(cc, isolated, compiler, missing):
    env = {key: value for key, value in os.environ.items() if not (isolated and key == "PYTHONPATH")}
    run = subprocess.run([sys.executable, *(["-S"] if isolated else []), str(ROOT / "examples" / "check_guide.py"),
                          str(ROOT), "--cc", compiler or cc], capture_output=True, text=True, env=env)
    assert run.returncode != 0
    assert "Traceback" not in run.stderr, run.stderr
    assert run.stderr.splitlines()[-1].startswith(missing), run.stderr
