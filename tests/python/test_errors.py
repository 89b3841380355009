"""An input that cannot give what is asked raises vexil.Error, naming the
file and the cause; nothing half-read is returned."""
import os

import pytest

import vexil
from conftest import EXAMPLE, damage_basket, write_events, write_points


def missing(folder):
    return folder / "nowhere.root"


def directory(folder):
    (folder / "folder.root").mkdir()
    return folder / "folder.root"


def text_file(folder):
    path = folder / "notes.root"
    path.write_text("not a ROOT file\n" * 100)
    return path


def unreadable(folder):
    path = write_points(folder / "locked.root", 10)
    path.chmod(0)
    return path


def cut_short(folder):
    path = write_points(folder / "cut.root", 20000)
    path.write_bytes(path.read_bytes()[:200])
    return path


OPEN_FAILURES = [
    (missing, "no such file"),
    (directory, "it is a directory"),
    (text_file, "not a readable ROOT file"),
    (cut_short, "not a readable ROOT file"),
]
if os.geteuid() != 0:  # root reads any file
    OPEN_FAILURES.append((unreadable, "Permission denied"))


@pytest.mark.parametrize("make,cause", OPEN_FAILURES, ids=[m.__name__ for m, _ in OPEN_FAILURES])
def test_an_input_that_does_not_open(tmp_path, make, cause):
    path = make(tmp_path)
    with pytest.raises(vexil.OpenError) as raised:
        vexil.Event(str(path))
    assert raised.value.file == str(path)
    assert cause in raised.value.cause
    assert isinstance(raised.value, vexil.Error)
    # The file is named once, whether the cause names it or not.
    assert str(raised.value).count(str(path)) == 1, str(raised.value)


@pytest.mark.parametrize("call", [lambda e: e.document("rec_simple"), lambda e: e.arrays("rec_simple")],
                         ids=["document", "arrays"])
def test_a_damaged_basket_loses_data_and_raises(tmp_path, call):
    path = damage_basket(write_points(tmp_path / "damaged.root", 20000), "q")
    event = vexil.Event(str(path))  # the tree and its other branches still read
    with pytest.raises(vexil.ReadError) as raised:
        call(event)
    assert raised.value.file == str(path)
    assert "branch q" in raised.value.cause and "T_rec" in raised.value.cause
    # Asked again, the reader reads again and fails again: no partial result is kept.
    with pytest.raises(vexil.ReadError):
        call(event)


def test_a_document_whose_trees_are_missing(tmp_path):
    path = write_events(tmp_path, 1)[0]
    event = vexil.Event(str(path))
    for call in (lambda: event.document("vtx"), lambda: event.arrays("op")):
        with pytest.raises(vexil.MissingDocumentError) as raised:
            call()
        assert raised.value.file == str(path) and "has no T_" in raised.value.cause


NAMES_OUTSIDE = {
    "unknown document": (lambda e: e.document("nonsense"), "unknown document 'nonsense'; known: truth, true, "),
    "empty name": (lambda e: e.text(""), "unknown document ''; known: "),
    "arrays of no document": (lambda e: e.arrays("T_rec"), "unknown document 'T_rec'; known: "),
    "unknown column": (lambda e: e.arrays("rec_simple", ["x", "w"]),
                       "unknown column 'w' of rec_simple; known: x, y, z, q, nq, cluster_id, real_cluster_id"),
    "a tree's column": (lambda e: e.tree("T_flash", "op_t"), "unknown column 'op_t' of T_flash; known: PE, time, "),
}


@pytest.mark.parametrize("case", NAMES_OUTSIDE)
def test_a_name_outside_the_catalogue_is_a_value_error_naming_the_known(case):
    call, said = NAMES_OUTSIDE[case]
    with pytest.raises(ValueError) as raised:
        call(vexil.Event(str(EXAMPLE)))
    assert str(raised.value).startswith(said), raised.value
