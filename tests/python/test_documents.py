"""Event.document gives the library's exact bytes, and Event.arrays the
values the documents are written from."""
import json

import numpy
import pytest

import vexil
from conftest import CHAIN_EVENT, EXAMPLE, reference_documents, write_events, write_points

REFERENCES = reference_documents()
SPACE_POINTS = ["truth", "true", "rec_simple", "simple", "rec_charge_blob", "charge", "rec_charge_cell", "deblob",
                "cluster"]


@pytest.mark.parametrize("name,reference", REFERENCES, ids=[n for n, _ in REFERENCES])
def test_each_reference_document_from_a_fresh_event(name, reference):
    assert vexil.Event(str(CHAIN_EVENT)).document(name) == reference.read_bytes()


def test_every_reference_document_from_one_event_in_turn():
    # One reader makes them all, as vexil-dump --all does, in an order unlike the catalogue's.
    event = vexil.Event(str(CHAIN_EVENT))
    for name, reference in reversed(REFERENCES):
        assert event.document(name) == reference.read_bytes(), name


def test_what_an_event_holds():
    event = vexil.Event(str(CHAIN_EVENT))
    catalogue = SPACE_POINTS + ["vtx", "op", "deadarea", "mc"]
    assert event.documents() == catalogue
    independent = json.loads((CHAIN_EVENT.parent / (CHAIN_EVENT.name + ".json")).read_text())["trees"]
    assert event.trees() == {name: tree["entries"] for name, tree in independent.items() if name in event.trees()}
    assert set(event.trees()) == set(independent) & set(event.trees())
    assert len(event.trees()) == 11
    run = independent["Trun"]["branches"]
    assert event.run_info == {name: run[name]["values"][0] for name in ("runNo", "subRunNo", "eventNo", "detector")}


def test_a_file_of_some_trees_offers_their_documents_only(tmp_path):
    event = vexil.Event(str(write_events(tmp_path, 1)[0]))
    assert event.documents() == ["truth", "true", "rec_simple", "simple"]
    assert list(event.trees()) == ["Trun", "T_true", "T_rec"]
    assert event.run_info == {"runNo": 4242, "subRunNo": 0, "eventNo": 0, "detector": 0}


def document_values(event, name):
    return json.loads(event.document(name))


def within_rounding(values, written, decimals):
    """values, written with `decimals` decimals, give the written numbers."""
    values = numpy.asarray(values, dtype=float)
    assert values.shape == numpy.shape(written)
    assert numpy.all(numpy.abs(values - numpy.asarray(written, dtype=float)) <= 0.5 * 10.0 ** -decimals * (1 + 1e-9))


def ragged(arrays, name):
    offsets = arrays[name + "_offsets"]
    assert offsets[0] == 0 and offsets[-1] == len(arrays[name]) and numpy.all(numpy.diff(offsets) >= 0)
    return [arrays[name][offsets[i]:offsets[i + 1]].tolist() for i in range(len(offsets) - 1)]


@pytest.mark.parametrize("source", [CHAIN_EVENT, EXAMPLE], ids=["chain-event", "example"])
@pytest.mark.parametrize("flavour", SPACE_POINTS)
def test_space_point_arrays_are_the_documents_values(source, flavour):
    event = vexil.Event(str(source))
    arrays = event.arrays(flavour)
    written = document_values(event, flavour)
    assert list(arrays) == ["x", "y", "z", "q", "nq", "cluster_id", "real_cluster_id"]
    for name in ("x", "y", "z"):
        assert arrays[name].dtype == numpy.float64
        within_rounding(arrays[name], written[name], 1)
    for name in ("q", "nq"):
        within_rounding(arrays[name], written[name], 0)
    for name in ("cluster_id", "real_cluster_id"):
        assert arrays[name].dtype == numpy.int32
        assert arrays[name].tolist() == written[name]


def test_space_point_arrays_are_the_files_values_exactly():
    # The independent reader's values of the file: the arrays are the doubles as stored.
    trees = json.loads((CHAIN_EVENT.parent / (CHAIN_EVENT.name + ".json")).read_text())["trees"]
    event = vexil.Event(str(CHAIN_EVENT))
    for flavour, tree in (("truth", "T_true"), ("rec_simple", "T_rec"), ("rec_charge_blob", "T_rec_charge"),
                          ("rec_charge_cell", "T_rec_charge_blob"), ("cluster", "T_cluster")):
        arrays = event.arrays(flavour)
        for name, branch in trees[tree]["branches"].items():
            if name in ("x", "y", "z", "cluster_id", "real_cluster_id"):
                assert arrays[name].tolist() == branch["values"], (flavour, name)


def test_charge_and_nq_as_the_display_gets_them(tmp_path):
    event = vexil.Event(str(write_points(tmp_path / "points.root", 3000)))
    arrays = event.arrays("rec_simple")
    i = numpy.arange(3000)
    expected_q = numpy.where(i % 97 == 0, 1.0, 1000 + i % 50000 + 0.25)  # a negative charge is shown as 1
    assert numpy.array_equal(arrays["q"], expected_q)
    assert numpy.array_equal(arrays["nq"], numpy.ones(3000))  # rec_simple does not read nq: its default
    assert numpy.array_equal(arrays["cluster_id"], i // 1000)
    assert numpy.array_equal(arrays["x"], 0.37 * (i % 6913))


@pytest.mark.parametrize("source", [CHAIN_EVENT, EXAMPLE], ids=["chain-event", "example"])
def test_vertex_arrays_are_the_documents_values(source):
    event = vexil.Event(str(source))
    arrays = event.arrays("vtx")
    written = document_values(event, "vtx")
    for name in ("x", "y", "z"):
        within_rounding(arrays[name], written[name], 1)
    for name in ("type", "flag_main", "cluster_id"):
        assert arrays[name].tolist() == written[name]
    assert ragged(arrays, "sub_cluster_ids") == written["sub_cluster_ids"]


@pytest.mark.parametrize("source", [CHAIN_EVENT, EXAMPLE], ids=["chain-event", "example"])
def test_flash_arrays_are_the_documents_values(source):
    event = vexil.Event(str(source))
    arrays = event.arrays("op")
    written = document_values(event, "op")
    within_rounding(arrays["op_t"], written["op_t"], 2)
    within_rounding(arrays["op_peTotal"], written["op_peTotal"], 2)
    assert arrays["op_pes"].shape == (len(written["op_t"]), 32)
    within_rounding(arrays["op_pes"], written["op_pes"], 2)
    for name in ("op_l1_t", "op_l1_pe"):
        rows = ragged(arrays, name)
        assert len(rows) == len(written[name])
        for row, written_row in zip(rows, written[name]):
            within_rounding(row, written_row, 2)


def test_arrays_are_numpys_own_and_writable():
    arrays = vexil.Event(str(EXAMPLE)).arrays("truth")
    x = arrays["x"]
    assert x.flags.c_contiguous and x.flags.writeable
    x[0] = 12345.0  # its own buffer: another call reads afresh
    assert vexil.Event(str(EXAMPLE)).arrays("truth")["x"][0] != 12345.0
