"""Reading, conversion and drawing run without the GIL: Events in several
Python threads read and draw at once. Each Event keeps the steady-clock
marks of its last read and its last drawing, taken in C++ while the GIL is
released; calls that held the GIL could never overlap."""
import threading

import pytest

import vexil
from conftest import write_points

THREADS = 4


def read_together(events, read, span="_last_read_span"):
    barrier = threading.Barrier(len(events))
    results = [None] * len(events)
    errors = []

    def run(i):
        try:
            barrier.wait()
            results[i] = read(events[i])
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(events))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    spans = [getattr(e, span) for e in events]
    return results, spans


def all_overlap(spans):
    return max(start for start, _ in spans) < min(end for _, end in spans)


def test_events_in_threads_read_at_the_same_time_and_give_what_one_thread_gives(tmp_path):
    paths = [write_points(tmp_path / f"event-{i}.root", 400000, run=100 + i) for i in range(THREADS)]
    # The thumbnail's drawing on its own: each event's summary made first.
    reads = [(lambda e: e.arrays("rec_simple")["x"].sum(), "_last_read_span", False),
             (lambda e: e.document("rec_simple"), "_last_read_span", False),
             (lambda e: e.thumbnail().data, "_last_draw_span", True)]
    # A busy machine may keep one thread from running through another's
    # read; held GILs never let two reads overlap, however often it is tried.
    for read, span, observed_first in reads:
        alone = [read(vexil.Event(str(p))) for p in paths]
        overlapped = False
        for attempt in range(5):
            events = [vexil.Event(str(p)) for p in paths]
            for e in events:
                if observed_first:
                    e.summary
            results, spans = read_together(events, read, span)
            assert results == alone
            if all_overlap(spans):
                overlapped = True
                break
        assert overlapped, spans


# The summary's pass, which the thumbnail needs, is made once whichever thread asks first.
ONE_EVENT_CALLS = {"document": lambda e: e.document("rec_simple"), "thumbnail": lambda e: e.thumbnail().data,
                   "summary": lambda e: e.summary}


@pytest.mark.parametrize("call", ONE_EVENT_CALLS)
def test_one_event_from_several_threads_reads_one_call_at_a_time(tmp_path, call):
    path = str(write_points(tmp_path / "event.root", 100000))
    expected = ONE_EVENT_CALLS[call](vexil.Event(path))
    event = vexil.Event(path)
    results = [None] * THREADS

    def run(i):
        results[i] = ONE_EVENT_CALLS[call](event)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * THREADS


@pytest.fixture
def implicit_mt_off():
    yield
    vexil.DisableImplicitMT()


def test_implicit_mt_switches_and_leaves_documents_and_arrays_as_they_were(tmp_path, implicit_mt_off):
    path = str(write_points(tmp_path / "points.root", 200000))
    vexil.DisableImplicitMT()
    assert not vexil.IsImplicitMTEnabled()
    plain = vexil.Event(path)
    document, arrays = plain.document("rec_simple"), plain.arrays("rec_simple")
    vexil.EnableImplicitMT(3)
    assert vexil.IsImplicitMTEnabled() and vexil.GetThreadPoolSize() == 3
    threaded = vexil.Event(path)
    assert threaded.document("rec_simple") == document
    again = threaded.arrays("rec_simple")
    assert sorted(again) == sorted(arrays)
    for name, values in arrays.items():
        assert (again[name] == values).all(), name
    vexil.DisableImplicitMT()
    assert vexil.GetThreadPoolSize() == 0


def test_convert_with_threads_writes_the_same_documents(tmp_path):
    path = str(write_points(tmp_path / "points.root", 100000))
    one = vexil.convert([path], tmp_path / "one", threads=1)
    four = vexil.convert([path], tmp_path / "four", threads=4)
    assert len(one["events"]) == len(four["events"]) == 1
    written = [(tmp_path / folder / "points" / "rec_simple.json").read_bytes() for folder in ("one", "four")]
    assert written[0] == written[1]
