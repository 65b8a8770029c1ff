"""The error classes are the C interface's list of kinds, each class the kind of its value."""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import responder
from responder import _library, errors

from .conftest import Kit

_HEADER = Path(__file__).resolve().parents[2] / "include" / "responder" / "error_kinds.h"


def listed_kinds() -> dict[int, str]:
    """The header's X(name, NAME, kit_value, c_value, meaning) lines: each C value's name."""
    rows = re.findall(r"X\((\w+),\s*\w+,\s*\d+,\s*(\d+),", _HEADER.read_text())
    return {int(value): name for name, value in rows}


def test_every_kind_of_the_list_has_its_class() -> None:
    kinds = listed_kinds()
    assert kinds, f"no kinds read from {_HEADER}"
    expected = {value: name for value, name in kinds.items() if name != "none"}
    assert {value: cls.kind for value, cls in errors.BY_C_VALUE.items()} == expected
    for cls in errors.BY_C_VALUE.values():
        assert issubclass(cls, responder.ResponderError)
        assert getattr(responder, cls.__name__) is cls


def test_the_library_names_each_kind_as_its_class(kit: Kit) -> None:
    library = responder.load(kit.library)
    for value, cls in errors.BY_C_VALUE.items():
        assert library.responder_error_kind_name(value).decode() == cls.kind


def test_an_unknown_kind_is_other() -> None:
    error = errors.from_c(99, "from a newer library", 5, 1)
    assert isinstance(error, responder.OtherError)
    assert (error.message, error.code, error.code_kind) == ("from a newer library", 5, 1)


def test_a_library_of_another_major_version_is_refused(kit: Kit,
                                                       monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(_library, "C_VERSION_MAJOR", 2)
    monkeypatch.setattr(_library, "C_VERSION_NUMBER", 20000)
    with pytest.raises(responder.LibraryError, match=r"is the C interface 1\.\d+; this package "
                                                     r"needs 2\.0 or a later 2\.x"):
        responder.load(kit.library)


def test_a_package_under_the_kits_prefix_finds_its_library(kit: Kit, tmp_path: Path) -> None:
    prefix = tmp_path / "prefix"
    package = prefix / "lib" / "python3" / "site-packages" / "responder"
    shutil.copytree(Path(responder.__file__).parent, package)
    (prefix / "lib" / _library.LIBRARY_NAME).symlink_to(kit.library)
    found = subprocess.run(
        [sys.executable, "-B", "-c", "import responder; responder.load(); print('loaded')"],
        cwd=tmp_path, env={"PYTHONPATH": str(package.parent)}, capture_output=True, text=True)
    assert found.stdout == "loaded\n", found.stderr
