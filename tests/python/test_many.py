"""vexil.concatenate and vexil.iterate: the arrays of many inputs joined in
the inputs' order, with the events' index, read in several threads at once,
from paths and URLs: the same as each Event's arrays."""
import shutil
import threading

import numpy
import pytest

import vexil
import vexil._many
from conftest import CHAIN_EVENT, EXAMPLE, write_events, write_points


def lists(arrays, name):
    offsets = arrays[name + "_offsets"]
    return [arrays[name][offsets[i]:offsets[i + 1]].tolist() for i in range(len(offsets) - 1)]


@pytest.fixture
def mixed(tmp_path):
    """Small events of a few trees and copies of the chain's full event, interleaved."""
    small = write_events(tmp_path / "small", 4)
    full = []
    for i in range(3):
        full.append(tmp_path / f"chain-{i}.root")
        shutil.copy(CHAIN_EVENT, full[-1])
    return [small[0], full[0], small[1], EXAMPLE, full[1], small[2], small[3], full[2]]


def each(paths, read):
    return [read(vexil.Event(p)) for p in paths]


def assert_joins(joined, parts, paths, first_file=0):
    """joined is parts end to end, each list's offsets continuing, with an index of paths."""
    assert list(joined) == list(parts[0])
    for name in joined:
        if name.endswith("_offsets"):
            values = name[:-len("_offsets")]
            assert lists(joined, values) == [entry for part in parts for entry in lists(part, values)], name
        else:
            assert joined[name].dtype == parts[0][name].dtype
            assert numpy.array_equal(joined[name], numpy.concatenate([part[name] for part in parts])), name
            # Each event's rows, by its offsets.
            starts = joined.event_offsets[name]
            for i, part in enumerate(parts):
                assert numpy.array_equal(joined[name][starts[i]:starts[i + 1]], part[name]), (name, i)
    infos = [vexil.Event(p).run_info for p in paths]
    assert joined.index["file"].tolist() == list(range(first_file, first_file + len(paths)))
    assert joined.index["run"].tolist() == [info["runNo"] for info in infos]
    assert joined.index["subrun"].tolist() == [info["subRunNo"] for info in infos]
    assert joined.index["event"].tolist() == [info["eventNo"] for info in infos]


# (name, columns): a document of every input, or a tree by its name.
READS = [("rec_simple", None), ("truth", ["x", "cluster_id"]), ("T_rec", ["q", "x"])]


@pytest.mark.parametrize("name,columns", READS, ids=[n for n, _ in READS])
def test_concatenate_is_each_events_arrays_end_to_end(mixed, name, columns):
    joined = vexil.concatenate(mixed, name, columns, threads=3)
    parts = each(mixed, lambda e: e.arrays(name, columns) if name in e.documents() else e.tree(name, columns))
    assert_joins(joined, parts, mixed)
    assert joined.files == [str(p) for p in mixed]


def test_lists_continue_their_offsets_across_events(tmp_path):
    paths = []
    for i in range(3):
        paths.append(tmp_path / f"chain-{i}.root")
        shutil.copy(CHAIN_EVENT, paths[-1])
    paths.append(EXAMPLE)
    for name, columns in [("vtx", None), ("op", ["op_l1_t", "op_cluster_ids"]), ("mc", ["id", "daughters"]),
                          ("deadarea", None), ("T_flash", ["l1_fired_pe"])]:
        joined = vexil.concatenate(paths, name, columns)
        parts = each(paths, lambda e: e.arrays(name, columns) if name in e.documents() else e.tree(name, columns))
        assert_joins(joined, parts, paths)


def test_iterate_gives_steps_of_events_that_concatenate_joins(tmp_path):
    paths = write_events(tmp_path / "events", 12)
    steps = list(vexil.iterate(paths, "rec_simple", step_size=5, columns=["x"], threads=2))
    assert [len(step.index) for step in steps] == [5, 5, 2]
    for k, step in enumerate(steps):
        assert_joins(step, each(paths[5 * k:5 * k + 5], lambda e: e.arrays("rec_simple", ["x"])), paths[5 * k:5 * k + 5], 5 * k)
    whole = vexil.concatenate(paths, "rec_simple", ["x"])
    assert numpy.array_equal(numpy.concatenate([s["x"] for s in steps]), whole["x"])
    # Stopping early is fine: the steps read ahead are let go.
    for step in vexil.iterate(paths, "rec_simple", step_size=2):
        break


def test_inputs_as_a_pattern_as_paths_and_as_urls(tmp_path, nginx):
    paths = write_events(nginx.data, 6)
    by_pattern = vexil.concatenate(str(nginx.data / "event-*.root"), "T_rec")
    assert by_pattern.files == [str(p) for p in sorted(paths)]
    urls = [nginx.url(p.name) for p in sorted(paths)]
    by_url = vexil.concatenate(urls, "T_rec", threads=4)
    assert by_url.files == urls
    for name in by_pattern:
        assert numpy.array_equal(by_pattern[name], by_url[name])
    assert numpy.array_equal(by_pattern.index, by_url.index)
    one = vexil.concatenate(paths[0], "T_rec")
    assert len(one.index) == 1 and numpy.array_equal(one["x"], vexil.Event(paths[0])["T_rec"]["x"])


BAD = [
    (lambda paths: vexil.concatenate(paths + [paths[0].parent / "missing.root"], "rec_simple"), vexil.OpenError,
     "missing.root: no such file"),
    (lambda paths: vexil.concatenate(paths, "vtx"), vexil.MissingDocumentError, "has no T_vtx"),
    (lambda paths: vexil.concatenate(paths, "rec_simple", ["w"]), ValueError, "unknown column 'w'"),
    (lambda paths: list(vexil.iterate(paths, "rec_simple", step_size=0)), ValueError, "step_size=0"),
    (lambda paths: list(vexil.iterate(paths, "T_nothing", step_size=2)), ValueError,
     "unknown name 'T_nothing': neither a document (truth, true, rec_simple, "),
    (lambda paths: vexil.concatenate(paths, "rec_simpel"), ValueError, "nor a tree of the chain (Trun, T_true, T_rec, "),
]


@pytest.mark.parametrize("call,kind,said", BAD, ids=["missing file", "missing trees", "unknown column", "no step",
                                                    "unknown tree", "unknown document"])
def test_a_bad_input_raises_as_its_event_does(tmp_path, call, kind, said):
    paths = write_events(tmp_path / "events", 3)
    with pytest.raises(kind) as raised:
        call(paths)
    assert said in str(raised.value)


def test_the_inputs_are_read_in_several_threads_at_once(tmp_path, monkeypatch):
    paths = [write_points(tmp_path / f"event-{i}.root", 300000, run=i) for i in range(4)]
    reads = []

    class Recorded(vexil.Event):
        def arrays(self, *arguments):
            result = super().arrays(*arguments)
            reads.append((threading.get_ident(), self._last_read_span))
            return result

    monkeypatch.setattr(vexil._many, "Event", Recorded)
    expected = vexil.concatenate(paths, "rec_simple", threads=1)
    # A busy machine may run the threads one after another now and then;
    # held GILs never let two reads overlap, however often it is tried.
    for attempt in range(5):
        reads.clear()
        assert numpy.array_equal(vexil.concatenate(paths, "rec_simple", threads=4)["x"], expected["x"])
        spans = [span for _, span in reads]
        if len({thread for thread, _ in reads}) > 1 and max(s for s, _ in spans) < min(e for _, e in spans):
            return
    pytest.fail(f"the reads never overlapped: {reads}")
