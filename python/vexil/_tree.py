"""A tree of an Event, as event["T_rec"] gives it: its branches as numpy
arrays by name, each read when it is asked for."""
import collections.abc


class Tree(collections.abc.Mapping):
    """The tree NAME of an Event. ``tree["x"]`` reads that branch alone (a
    list per entry's values end to end; ``tree["NAME_offsets"]`` where each
    entry's start); ``keys()`` are the branch names the file has;
    ``arrays(columns, entry_start, entry_stop)`` reads several at once, as
    Event.tree does; ``num_entries`` is the tree's entries."""

    def __init__(self, event, name, branches):
        self._event = event
        self.name = name
        self._branches = list(branches)

    @property
    def num_entries(self):
        return self._event.trees()[self.name]

    def arrays(self, columns=None, entry_start=None, entry_stop=None):
        return self._event.tree(self.name, columns, entry_start, entry_stop)

    def __getitem__(self, key):
        branch = key[:-len("_offsets")] if key.endswith("_offsets") and key not in self._branches else key
        if branch not in self._branches:
            raise KeyError(f"{key!r}: {self.name} has no such branch; it has {', '.join(self._branches)}")
        arrays = self._event.tree(self.name, [branch])
        if key not in arrays:
            raise KeyError(f"{key!r}: {branch} of {self.name} holds one value per entry, without offsets")
        return arrays[key]

    def __iter__(self):
        return iter(self._branches)

    def __len__(self):
        return len(self._branches)

    def __repr__(self):
        return f"<vexil.Tree {self.name!r}: {self.num_entries} entries, branches {', '.join(self._branches)}>"
