"""The check of the guide's C: which blocks make the translation unit, and
that the check refuses what compilers that make implicit declarations errors
refuse, although GCC 12 alone only warns."""
import pathlib
import re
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
    # The compiler quotes the name with ' or with typographic quotes, by locale.
    assert len(faults) == 1 and re.search(rf"implicit declaration of function \W?{named}\W", faults[0]), faults
