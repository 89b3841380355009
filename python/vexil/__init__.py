"""vexil: the event display's JSON documents of reconstruction-chain ROOT
files, and their columns as numpy arrays, without ROOT.

    >>> import vexil
    >>> points = vexil.concatenate("run/*.root", "rec_charge_blob", ["x", "q"])
    >>> points["x"], points.index["event"]           # numpy arrays, no JSON
    >>> with vexil.Event("example-event.root") as event:
    ...     event["T_rec"]["x"]                       # a tree's branches by name
    ...     event.arrays("mc", ["pdg", "energy"])     # what a document is made from
    ...     event.document("vtx")                     # its exact bytes
    >>> manifest = vexil.convert(["a.root", "b.root"], "documents", jobs=2)
"""
from ._convert import Manifest, convert
from ._errors import ConversionError, Error, MissingDocumentError, OpenError, ReadError
from ._many import Arrays, concatenate, iterate
from ._thumbnail import Thumbnail
from ._tree import Tree
from ._vexil import DisableImplicitMT, EnableImplicitMT, Event, GetThreadPoolSize, IsImplicitMTEnabled

__all__ = ["Event", "Tree", "Arrays", "Manifest", "Thumbnail", "concatenate", "iterate", "convert", "EnableImplicitMT",
           "DisableImplicitMT", "IsImplicitMTEnabled", "GetThreadPoolSize", "Error", "OpenError", "ReadError",
           "MissingDocumentError", "ConversionError"]
