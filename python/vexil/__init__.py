"""vexil: the event display's JSON documents of reconstruction-chain ROOT
files, and their columns as numpy arrays, without ROOT.

    >>> import vexil
    >>> event = vexil.Event("example-event.root")
    >>> event.documents()
    ['truth', 'true', 'rec_simple', ...]
    >>> points = event.arrays("rec_charge_blob")   # numpy arrays, no JSON
    >>> event.summary["documents"][0]["counts"]  # summary.json's record of it
    {'charge': ..., 'clusters': ..., 'points': ...}
    >>> event.thumbnail()                          # a notebook shows the PNG
    >>> manifest = vexil.convert(["a.root", "b.root"], "documents", jobs=2)
"""
import json
import os
import signal
import subprocess
import sys

from ._errors import ConversionError, Error, MissingDocumentError, OpenError, ReadError
from ._thumbnail import Thumbnail
from ._vexil import DisableImplicitMT, EnableImplicitMT, Event, GetThreadPoolSize, IsImplicitMTEnabled
from . import _config

__all__ = ["Event", "Thumbnail", "convert", "EnableImplicitMT", "DisableImplicitMT", "IsImplicitMTEnabled",
           "GetThreadPoolSize", "Error", "OpenError", "ReadError", "MissingDocumentError", "ConversionError"]


def _command():
    """The vexil-dump that runs the batch: $VEXIL_DUMP, else the one this
    module was built or installed with."""
    chosen = os.environ.get("VEXIL_DUMP")
    if chosen:
        return chosen
    return os.path.normpath(os.path.join(os.path.dirname(__file__), _config.VEXIL_DUMP))


def _identity(path):
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None
    return status.st_ino, status.st_mtime_ns, status.st_size


def convert(inputs, outdir, jobs=None, compress=None, compress_level=None, force=False, timeout=None,
            thumbnails=False, documents=None, display_url=None, threads=None):
    """Converts every input into OUTDIR/NAME/ as ``vexil-dump --all INPUTS -o
    OUTDIR`` does, each input in a worker process, and returns the manifest
    (OUTDIR/index.json) as a dict.

    inputs: paths or URLs (a single string is one input); jobs: conversions
    at once (default: the cores); compress: "gzip" or "zstd"; force: convert
    inputs already converted too; timeout: seconds per conversion;
    thumbnails: also write each event's thumbnail.png (--thumbnails);
    threads: each conversion's decompressing threads (--threads; default:
    its share of the cores); documents: None for every document the input has trees for, or the names
    of those to write (--only; the catalogue's names, an alias as the file
    --all writes from its tree: "charge" is rec_charge_blob.json). Documents
    not asked for that an earlier run left in a folder stay; the manifest
    records the choice per event ("only"), and a later call asking for more
    converts the event again. display_url: a template that links each event
    of the folder's pages to the web display (--display-url), with {folder},
    {event}, {run}, {subrun} and {evt} filled.

    Raises ConversionError (with every failed input and its error) when an
    input failed, ValueError for what the command refuses as a wrong command
    line (two inputs of one name, a bad option value). Ctrl-C
    (KeyboardInterrupt) stops the workers as SIGINT stops the command: no
    partial document is left, and the interrupt goes on.
    """
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    inputs = [os.fspath(i) for i in inputs]
    if not inputs:
        raise ValueError("convert needs at least one input")
    outdir = os.fspath(outdir)
    # --from keeps a single input a batch of one, with its index.json.
    arguments = [_command(), "--all", "--from", "-", "-o", outdir, "--quiet"]
    if jobs is not None:
        arguments += ["--jobs", str(jobs)]
    if compress is not None:
        arguments += ["--compress", compress]
    if compress_level is not None:
        arguments += ["--compress-level", str(compress_level)]
    if force:
        arguments.append("--force")
    if timeout is not None:
        arguments += ["--timeout", str(timeout)]
    if thumbnails:
        arguments.append("--thumbnails")
    if display_url is not None:
        arguments += ["--display-url", display_url]
    if threads is not None:
        arguments += ["--threads", str(threads)]
    if documents is not None:
        if isinstance(documents, str):
            documents = [documents]
        documents = list(documents)
        if not all(isinstance(d, str) and d and "," not in d for d in documents):
            raise ValueError(f"documents={documents!r}: each is a document's name")
        arguments += ["--only", ",".join(documents)]
    for i in inputs:
        if "\n" in i or i != i.strip() or not i or i.startswith("#"):
            raise ValueError(f"input {i!r} cannot be given to the batch (a newline, spaces around it, or a leading #)")
    listing = "".join(i + "\n" for i in inputs)
    index = os.path.join(outdir, "index.json")
    earlier = _identity(index)

    process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    try:
        _, said = process.communicate(listing)
    except BaseException:
        # Ctrl-C, or anything else that ends the call: the batch stops as on
        # SIGINT, its workers and their unfinished files with it.
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
        process.communicate()
        raise
    if said:
        sys.stderr.write(said)
    status = process.returncode
    if status == 2:
        raise ValueError(said.strip() or "vexil-dump refused the batch")
    # A batch that stopped before its record (another batch holds the
    # folder, it cannot be written) leaves an earlier index.json as it was.
    if status not in (0, 1) or _identity(index) in (None, earlier):
        raise Error(outdir, f"vexil-dump ended with status {status}: {said.strip()}")
    with open(index, encoding="utf-8") as f:
        manifest = json.load(f)
    if status == 1:
        failures = {e["input"]: e.get("error", "failed") for e in manifest.get("events", [])
                    if e.get("status") != "converted"}
        if not failures:
            failures = {outdir: said.strip() or "the batch failed"}
        raise ConversionError(failures, manifest)
    return manifest
