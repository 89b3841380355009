"""Event.arrays of every document, with columns and entry ranges, and
Event.tree: against the documents the library writes and against an
independent reader's values of the chain's real file. And the Event's
conventions: paths, with-blocks, close, repr."""
import json
import pathlib

import numpy
import pytest

import vexil
from conftest import CHAIN_EVENT, EXAMPLE, write_events, write_points

INDEPENDENT = json.loads((CHAIN_EVENT.parent / (CHAIN_EVENT.name + ".json")).read_text())["trees"]


def lists(arrays, name):
    """NAME with NAME_offsets as one list per entry."""
    offsets = arrays[name + "_offsets"]
    assert offsets[0] == 0 and offsets[-1] == len(arrays[name]) and numpy.all(numpy.diff(offsets) >= 0)
    return [arrays[name][offsets[i]:offsets[i + 1]].tolist() for i in range(len(offsets) - 1)]


def close_to(values, written, decimals):
    """values give the written numbers at that many decimals."""
    values, written = numpy.asarray(values, dtype=float), numpy.asarray(written, dtype=float)
    assert values.shape == written.shape
    assert numpy.all(numpy.abs(values - written) <= 0.5 * 10.0 ** -decimals * (1 + 1e-6) + 1e-9 * numpy.abs(written))


@pytest.mark.parametrize("source", [CHAIN_EVENT, EXAMPLE], ids=["chain-event", "example"])
def test_mc_arrays_are_what_the_mc_document_shows(source):
    event = vexil.Event(source)
    tracks = event.arrays("mc")
    assert list(tracks) == ["id", "pdg", "process", "mother", "daughters", "daughters_offsets", "start", "end",
                            "start_momentum", "end_momentum", "energy"]
    row = {track_id: i for i, track_id in enumerate(tracks["id"].tolist())}
    daughters = lists(tracks, "daughters")
    nodes = json.loads(event.document("mc"))
    assert nodes
    seen = 0
    while nodes:
        node = nodes.pop()
        seen += 1
        i = row[node["id"]]
        # "NAME  ENERGY MeV": the whole MeV of the start's kinetic energy, cut toward zero.
        assert node["text"].endswith(f"  {int(tracks['energy'][i])} MeV"), (node["text"], tracks["energy"][i])
        close_to(tracks["start"][i][:3], node["data"]["start"], 1)
        close_to(tracks["end"][i][:3], node["data"]["end"], 1)
        assert {child["id"] for child in node["children"]} <= set(daughters[i])
        nodes.extend(node["children"])
    assert seen <= len(row)


def test_mc_arrays_and_the_tmc_tree_are_the_independent_readers():
    event = vexil.Event(CHAIN_EVENT)
    tracks, tree = event.arrays("mc"), event.tree("TMC")
    branches = {name: branch["values"][0] for name, branch in INDEPENDENT["TMC"]["branches"].items()}
    pairs = [("id", "mc_id"), ("pdg", "mc_pdg"), ("process", "mc_process"), ("mother", "mc_mother"),
             ("start", "mc_startXYZT"), ("end", "mc_endXYZT"), ("start_momentum", "mc_startMomentum"),
             ("end_momentum", "mc_endMomentum")]
    for column, branch in pairs:
        assert tracks[column].tolist() == branches[branch] == tree[branch].tolist(), column
    assert lists(tracks, "daughters") == branches["mc_daughters"] == lists(tree, "mc_daughters")
    assert tree["mc_Ntrack"].tolist() == [branches["mc_Ntrack"]] == [len(tracks["id"])]
    # The kinetic energy, E - m, in MeV, of the start's four-momentum; a
    # momentum beyond its energy has an imaginary mass, given as -|m|.
    p = numpy.asarray(branches["mc_startMomentum"], dtype=numpy.float64)
    squared = p[:, 3] ** 2 - (p[:, :3] ** 2).sum(axis=1)
    mass = numpy.sign(squared) * numpy.sqrt(numpy.abs(squared))
    assert numpy.allclose(tracks["energy"], (p[:, 3] - mass) * 1000, rtol=1e-5, atol=1e-3)


def test_dead_area_arrays_are_the_documents_polygons_and_the_trees_values():
    event = vexil.Event(CHAIN_EVENT)
    areas = event.arrays("deadarea")
    polygons = json.loads(event.document("deadarea"))
    offsets = areas["points_offsets"]
    assert len(offsets) == len(polygons) + 1 and areas["points"].shape == (offsets[-1], 2)
    for i, polygon in enumerate(polygons):
        close_to(areas["points"][offsets[i]:offsets[i + 1]], numpy.reshape(polygon, (-1, 2)), 1)
    bad = INDEPENDENT["T_bad"]["branches"]
    assert lists({"y": areas["points"][:, 0], "y_offsets": offsets}, "y") == bad["bad_y"]["values"]
    assert lists({"z": areas["points"][:, 1], "z_offsets": offsets}, "z") == bad["bad_z"]["values"]


def test_op_arrays_hold_the_whole_document():
    event = vexil.Event(CHAIN_EVENT)
    flashes = event.arrays("op")
    written = json.loads(event.document("op"))
    for name in ("op_t", "op_peTotal", "op_pes", "op_pes_pred"):
        close_to(flashes[name], written[name], 2)
    for name in ("op_l1_t", "op_l1_pe"):
        for values, shown in zip(lists(flashes, name), written[name], strict=True):
            close_to(values, shown, 2)
    assert lists(flashes, "op_cluster_ids") == written["op_cluster_ids"]
    assert flashes["op_nomatching_cluster_ids"].tolist() == written["op_nomatching_cluster_ids"]
    assert flashes["op_pes"].shape == flashes["op_pes_pred"].shape == (len(written["op_t"]), 32)
    # The matching, summed here from the independent reader's T_match, as the document sums it.
    match = INDEPENDENT["T_match"]["branches"]
    pairs = list(zip(match["flash_id"]["values"], match["tpc_cluster_id"]["values"], match["pe_pred"]["values"]))
    assert flashes["op_nomatching_cluster_ids"].tolist() == [c for f, c, _ in pairs if f == -1]
    for f in range(len(written["op_t"])):
        assert lists(flashes, "op_cluster_ids")[f] == [c for g, c, _ in pairs if g == f]
        assert numpy.allclose(flashes["op_pes_pred"][f], numpy.sum([p for g, _, p in pairs if g == f] or [[0] * 32], axis=0))


def test_every_tree_is_the_independent_readers_branch_by_branch():
    event = vexil.Event(CHAIN_EVENT)
    assert set(event.trees()) == set(INDEPENDENT)
    for name, tree in INDEPENDENT.items():
        branches = event[name]
        for branch, independent in tree["branches"].items():
            if name == "TMC":
                continue  # one entry, its arrays per track: the test above
            values = independent["values"]
            if independent["type"].startswith("std::vector") or independent["type"].endswith("[]"):
                assert lists(branches, branch) == values, (name, branch)
            else:
                assert branches[branch].tolist() == values, (name, branch)
        assert {key for key in branches if not key.endswith("_offsets")} == set(tree["branches"]), name


ONE_EVENT = vexil.Event(CHAIN_EVENT)
# (name, columns, entry_start, entry_stop): each must be the whole read, cut.
SELECTIONS = [
    ("rec_charge_blob", ["x", "q"], None, None),
    ("rec_charge_blob", "cluster_id", 10, 20),
    ("rec_charge_blob", None, -5, None),
    ("rec_charge_blob", None, 45, 1000),
    ("rec_charge_blob", None, 30, 10),
    ("vtx", ["sub_cluster_ids"], 1, 3),
    ("vtx", None, -2, -1),
    ("op", ["op_l1_pe", "op_cluster_ids", "op_pes_pred"], 1, 4),
    ("op", None, 3, None),
    ("deadarea", None, 2, 4),
    ("mc", ["id", "daughters", "start"], 5, 12),
    ("mc", None, -3, None),
    ("T_flash", ["PE", "l1_fired_time"], 2, 5),
    ("T_bad", "bad_y", 1, 3),
    ("T_vtx", None, 0, 0),
    ("TMC", ["mc_id"], 1, None),
]


def read(name, *selection):
    if name in ONE_EVENT.documents():
        return ONE_EVENT.arrays(name, *selection)
    return ONE_EVENT.tree(name, *selection)


def cut(whole, columns, start, stop):
    """The arrays of the whole read that the selection asks for: the rows
    of [start, stop), and of each list's offsets the same entries."""
    names = [columns] if isinstance(columns, str) else columns or [n for n in whole if not n.endswith("_offsets")]
    offsets_of = {n[:-len("_offsets")] for n in whole if n.endswith("_offsets")}
    # The entries: the rows of an array that is no list's values, else of a list.
    rows = [len(whole[n]) for n in whole if n not in offsets_of and not n.endswith("_offsets")]
    entries = rows[0] if rows else len(whole[sorted(offsets_of)[0] + "_offsets"]) - 1
    first, end, _ = slice(start, stop).indices(entries)
    end = max(first, end)
    expected = {}
    for name in names:
        if name in offsets_of or name == "points":
            offsets = whole[name + "_offsets"][first:end + 1]
            expected[name] = whole[name][offsets[0]:offsets[-1]] if len(offsets) else whole[name][:0]
            expected[name + "_offsets"] = offsets - offsets[0] if len(offsets) else numpy.zeros(1, numpy.int64)
        elif name == "op_nomatching_cluster_ids":
            expected[name] = whole[name]  # not per flash: all of them
        else:
            expected[name] = whole[name][first:end]
    return expected


@pytest.mark.parametrize("name,columns,start,stop", SELECTIONS)
def test_columns_and_entry_ranges_cut_the_whole_read(name, columns, start, stop):
    whole = read(name)
    if name == "TMC":
        # One entry: a range without entry 0 gives no tracks.
        got = read(name, columns, start, stop)
        assert got["mc_id"].tolist() == [] and set(got) == {"mc_id"}
        return
    got = read(name, columns, start, stop)
    expected = cut(whole, columns, start, stop)
    assert list(got) == list(expected)
    for key in expected:
        assert got[key].dtype == whole[key].dtype, key
        assert numpy.array_equal(got[key], expected[key]), key


# Each on the chain's event, or (last) on one of some trees only.
BAD_SELECTIONS = [
    (lambda e: e.arrays("rec_simple", entry_start="1"), TypeError, "entry_start must be an integer"),
    (lambda e: e.arrays("rec_simple", entry_stop=2.5), TypeError, "entry_stop must be an integer"),
    (lambda e: e.arrays("rec_simple", columns=[1]), TypeError, "columns must be names"),
    (lambda e: e.arrays("mc", ["pdg", "mc_pdg"]), ValueError, "unknown column 'mc_pdg' of mc; known: id, pdg,"),
    (lambda e: e.tree("T_nothing"), KeyError, "'T_nothing' is no tree of the chain; they are Trun, T_true,"),
    (lambda e: e["T_vtx"], KeyError, "'T_vtx': the input has no such tree; it has Trun, T_true, T_rec"),
]


@pytest.mark.parametrize("call,kind,said", BAD_SELECTIONS, ids=["start", "stop", "column type", "column", "tree",
                                                                "absent tree"])
def test_a_bad_selection_raises_saying_what_is_wrong(tmp_path, call, kind, said):
    event = vexil.Event(write_events(tmp_path, 1)[0] if "no such tree" in said else CHAIN_EVENT)
    with pytest.raises(kind) as raised:
        call(event)
    assert said in str(raised.value)


def test_paths_as_os_pathlike_and_bytes():
    names = [str(CHAIN_EVENT), CHAIN_EVENT, pathlib.PurePosixPath(CHAIN_EVENT), bytes(CHAIN_EVENT)]
    for name in names:
        event = vexil.Event(name)
        assert event.input == str(CHAIN_EVENT) and event.document("vtx") == vexil.Event(str(CHAIN_EVENT)).document("vtx")
    with pytest.raises(TypeError):
        vexil.Event(42)


def test_an_event_is_a_context_manager_and_closes(tmp_path):
    path = write_points(tmp_path / "event.root", 1000)
    with vexil.Event(path) as event:
        assert not event.closed and len(event.arrays("rec_simple")["x"]) == 1000
        assert event.text("rec_simple") == event.document("rec_simple").decode()
    assert event.closed and repr(event) == f"<vexil.Event {str(path)!r}: closed>"
    with pytest.raises(ValueError, match="is closed"):
        "T_rec" in event
    calls = [lambda: event.trees(), lambda: event.documents(), lambda: event.run_info, lambda: event.document("truth"),
             lambda: event.arrays("truth"), lambda: event["T_rec"], lambda: event.summary, lambda: event.thumbnail()]
    for call in calls:
        with pytest.raises(ValueError, match="is closed"):
            call()
    event.close()  # twice is fine
    # A with-block that raises closes too, and the exception goes on.
    with pytest.raises(ZeroDivisionError):
        with vexil.Event(path) as raising:
            1 / 0
    assert raising.closed


def test_a_url_is_shown_without_its_user_password_and_query(nginx):
    write_points(nginx.data / "event.root", 100)
    secret = nginx.url("event.root").replace("http://", "http://alice:S3cretPw0rd@") + "?X-Signature=deadbeef"
    shown = nginx.url("event.root")
    event = vexil.Event(secret)
    assert event.input == shown and repr(event).startswith(f"<vexil.Event {shown!r}: ")
    assert event.summary["input"] == shown
    missing = secret.replace("event.root", "missing.root")
    with pytest.raises(vexil.OpenError) as raised:
        vexil.Event(missing)
    for told in (str(raised.value), raised.value.file, raised.value.cause, repr(raised.value)):
        assert "S3cretPw0rd" not in told and "deadbeef" not in told and "alice" not in told, told


@pytest.mark.parametrize("name", list(INDEPENDENT))
def test_event_by_tree_name_reads_each_branch_as_tree_does(name):
    event = vexil.Event(CHAIN_EVENT)
    tree, whole = event[name], event.tree(name)
    assert isinstance(tree, vexil.Tree) and tree.name == name and tree.num_entries == INDEPENDENT[name]["entries"]
    assert list(tree) == [key for key in whole if not key.endswith("_offsets")] and len(tree) == len(list(tree))
    for key in whole:  # the offsets of a list too
        assert numpy.array_equal(tree[key], whole[key]), key
    first = list(tree)[0]
    assert tree.arrays([first], 0, 1).keys() == event.tree(name, [first], 0, 1).keys()
    with pytest.raises(KeyError, match=f"'nothing': {name} has no such branch; it has {first}, "):
        tree["nothing"]
    assert name in event and "T_nothing" not in event and 3 not in event
