"""Many events at once: concatenate and iterate read the arrays of many
inputs, each in a thread of a pool (the reading releases the GIL), and join
them as one set of arrays with an index of the events."""
import concurrent.futures
import glob
import os

import numpy

from ._vexil import Event, _document_names, _tree_names

INDEX_FIELDS = [("file", numpy.int64), ("run", numpy.int64), ("subrun", numpy.int64), ("event", numpy.int64)]


class Arrays(dict):
    """The arrays of several events, by name, each the events' arrays end to
    end in the order of the inputs. ``index`` has a row per event: its file
    (the position in ``files``), run, subrun and event numbers (-1 where
    Trun lacks them). ``event_offsets[NAME]`` says where each event's rows
    of NAME start (events + 1 values); a NAME_offsets array counts its
    entries, and its values point into the joined NAME."""

    def __init__(self, arrays, index, event_offsets, files):
        super().__init__(arrays)
        self.index = index
        self.event_offsets = event_offsets
        self.files = files

    def __repr__(self):
        return f"<vexil.Arrays of {len(self.index)} events: {', '.join(self)}>"


def _inputs(files):
    """The inputs of files: one path or URL, a pattern of paths, or several."""
    if isinstance(files, (str, bytes, os.PathLike)):
        one = os.fsdecode(files)
        if "://" not in one and glob.has_magic(one):
            return sorted(glob.glob(one))
        return [one]
    return [os.fsdecode(f) for f in files]


def _reader(name, columns, entry_start, entry_stop):
    """What reads one input: a document's arrays, or a tree's branches."""
    if name in _document_names():
        return lambda event: event.arrays(name, columns, entry_start, entry_stop)
    if name in _tree_names():
        return lambda event: event.tree(name, columns, entry_start, entry_stop)
    raise ValueError(f"unknown name {name!r}: neither a document ({', '.join(_document_names())}) "
                     f"nor a tree of the chain ({', '.join(_tree_names())})")


def _read_one(path, read):
    with Event(path) as event:
        info = event.run_info
        numbers = tuple(info.get(key, -1) for key in ("runNo", "subRunNo", "eventNo"))
        return read(event), numbers


def _rows(name, arrays):
    """The rows of one event's array name that belong to its entries."""
    return len(arrays[name]) - (1 if name.endswith("_offsets") and name[:-len("_offsets")] in arrays else 0)


def _join(parts, files, first_file):
    """One Arrays of the events read, (arrays, numbers) each."""
    if not parts:
        return Arrays({}, numpy.zeros(0, dtype=INDEX_FIELDS), {}, files)
    names = list(parts[0][0])
    joined, event_offsets = {}, {}
    for name in names:
        lengths = [_rows(name, arrays) for arrays, _ in parts]
        event_offsets[name] = numpy.concatenate([[0], numpy.cumsum(lengths)]).astype(numpy.int64)
        values = name[:-len("_offsets")] if name.endswith("_offsets") else None
        if values in parts[0][0]:
            # Each event's offsets start at 0: they go on from the values joined before it.
            starts = numpy.cumsum([0] + [len(arrays[values]) for arrays, _ in parts[:-1]])
            pieces = [arrays[name][(1 if i else 0):] + start for i, ((arrays, _), start) in enumerate(zip(parts, starts))]
        else:
            pieces = [arrays[name] for arrays, _ in parts]
        # One event's arrays are already whole: numpy need not copy them.
        joined[name] = pieces[0] if len(pieces) == 1 else numpy.concatenate(pieces)
    index = numpy.array([(first_file + i,) + numbers for i, (_, numbers) in enumerate(parts)], dtype=INDEX_FIELDS)
    return Arrays(joined, index, event_offsets, files)


def _pool(threads):
    return concurrent.futures.ThreadPoolExecutor(max_workers=threads or min(32, len(os.sched_getaffinity(0))))


def concatenate(files, name, columns=None, entry_start=None, entry_stop=None, threads=None):
    """The arrays of name (a document, as Event.arrays gives it, or a tree of
    the chain, as Event.tree does) of every input, joined in the inputs'
    order, as a vexil.Arrays with the events' index.

    files: a path or URL, a glob pattern of paths, or an iterable of paths
    (str or os.PathLike) and URLs; columns, entry_start, entry_stop: as
    Event.arrays takes them, for each event; threads: inputs read at once
    (default: the cores this process may run on, at most 32). Raises the first input's error
    (OpenError, ReadError, MissingDocumentError, ValueError) as Event does.
    """
    paths = _inputs(files)
    read = _reader(name, columns, entry_start, entry_stop)
    with _pool(threads) as pool:
        parts = list(pool.map(lambda path: _read_one(path, read), paths))
    return _join(parts, paths, 0)


def iterate(files, name, step_size=100, columns=None, entry_start=None, entry_stop=None, threads=None):
    """Yields vexil.Arrays of step_size events at a time (the last step may
    hold fewer), as concatenate gives them; each index's file counts from
    the first of all the inputs. The next step is read while the caller
    works on the one yielded."""
    if not isinstance(step_size, int) or isinstance(step_size, bool) or step_size < 1:
        raise ValueError(f"step_size={step_size!r}: a number of events, at least 1")
    paths = _inputs(files)
    read = _reader(name, columns, entry_start, entry_stop)
    steps = [range(first, min(first + step_size, len(paths))) for first in range(0, len(paths), step_size)]
    with _pool(threads) as pool:
        def submit(step):
            return [pool.submit(_read_one, paths[i], read) for i in step]

        pending = submit(steps[0]) if steps else []
        for k, step in enumerate(steps):
            current, pending = pending, (submit(steps[k + 1]) if k + 1 < len(steps) else [])
            try:
                yield _join([future.result() for future in current], paths, step.start)
            except BaseException:
                # A failure, or the caller stopping early: the steps read ahead are not needed.
                for future in pending:
                    future.cancel()
                raise
