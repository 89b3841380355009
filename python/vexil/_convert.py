"""vexil.convert: vexil-dump --all's batch, run from Python, on this machine
or as shards on the workers of a dask.distributed cluster, with a progress
bar and the batch's messages kept for the caller."""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import uuid

from ._errors import ConversionError, Error
from ._vexil import _document_names
from . import _config

# "[ 3/10] converted INPUT" or "[ 3/10] FAILED INPUT: why": one finished input.
FINISHED = re.compile(r"^\[\s*(\d+)/(\d+)\] (?:converted|FAILED) ")
# The command's advice for its own command line means nothing to a caller of convert.
COMMAND_LINE_ADVICE = "Run with --help for more information."


class Manifest(dict):
    """The batch's record (OUTDIR/index.json) as a dict; ``messages`` holds
    what the batch said, a line each (its progress lines left out)."""

    def __init__(self, record, messages):
        super().__init__(record)
        self.messages = messages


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


def _positive(name, value, kind):
    if value is None:
        return []
    if isinstance(value, bool) or not isinstance(value, kind) or value <= 0:
        raise ValueError(f"{name}={value!r}: a positive number")
    return [f"--{name.replace('_', '-')}", str(value)]


def _document_option(documents):
    if documents is None:
        return []
    if isinstance(documents, str):
        documents = [documents]
    documents = list(documents)
    known = _document_names()
    for name in documents:
        if not isinstance(name, str) or name not in known:
            raise ValueError(f"unknown document {name!r}; known: {', '.join(known)}")
    if not documents:
        raise ValueError("documents=[]: name at least one document, or None for all")
    return ["--only", ",".join(documents)]


def _options(jobs, compress, compress_level, force, timeout, thumbnails, documents, threads):
    """The batch's options, each checked here so that a mistake is told in Python's words."""
    options = _positive("jobs", jobs, int) + _positive("threads", threads, int)
    if compress is not None:
        if compress not in ("gzip", "zstd"):
            raise ValueError(f"compress={compress!r}: 'gzip' or 'zstd'")
        options += ["--compress", compress]
    if compress_level is not None and compress is None:
        raise ValueError("compress_level needs compress ('gzip' or 'zstd')")
    options += _positive("compress_level", compress_level, int)
    options += ["--force"] if force else []
    options += _positive("timeout", timeout, (int, float))
    options += ["--thumbnails"] if thumbnails else []
    return options + _document_option(documents)


def _listing(inputs):
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    inputs = [os.fsdecode(i) for i in inputs]
    if not inputs:
        raise ValueError("convert needs at least one input")
    for i in inputs:
        if "\n" in i or i != i.strip() or not i or i.startswith("#"):
            raise ValueError(f"input {i!r} cannot be given to the batch (a newline, spaces around it, or a leading #)")
    return inputs


class _Progress:
    """What shows the batch's progress: tqdm's bar when tqdm is installed, a
    plain line on standard error otherwise, a callable(done, total) of the
    caller's, or nothing."""

    def __init__(self, shown):
        self._call = shown if callable(shown) else None
        self._tqdm = self._bar = None
        self._plain = False
        self.total = None
        if shown is True:
            try:
                import tqdm
                self._tqdm = tqdm.tqdm
            except ImportError:
                self._plain = True

    def advance(self, done, total):
        self.total = total
        if self._call:
            self._call(done, total)
        elif self._tqdm is not None:
            # The bar starts with the first input finished: only then is the number to convert known.
            if self._bar is None:
                self._bar = self._tqdm(total=total, unit="event", desc="vexil-dump", file=sys.stderr)
            self._bar.total = total
            self._bar.update(done - self._bar.n)
        elif self._plain:
            sys.stderr.write(f"\rvexil-dump: {done}/{total} events")
            sys.stderr.flush()

    def close(self):
        if self._bar is not None:
            self._bar.close()
        elif self._plain and self.total is not None:
            sys.stderr.write("\n")


def _run(arguments, listing, on_finished):
    """Runs the command with listing on its standard input; calls
    on_finished(done, total) for each progress line and returns its status
    and its other lines. Ctrl-C, or anything else that ends the call, stops
    the batch as SIGINT does, its workers and their unfinished files with it."""
    process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True, errors="replace")

    def feed():
        try:
            process.stdin.write(listing)
            process.stdin.close()
        except (BrokenPipeError, OSError, ValueError):
            pass  # the batch ended before reading them all: its status says why

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    messages = []
    try:
        for line in process.stderr:
            line = line.rstrip("\n")
            finished = FINISHED.match(line)
            if finished:
                on_finished(int(finished.group(1)), int(finished.group(2)))
            elif line and line != COMMAND_LINE_ADVICE:
                messages.append(line)
        process.wait()
    except BaseException:
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
        process.wait()
        raise
    finally:
        writer.join()
        process.stderr.close()
    return process.returncode, messages


def _read_manifest(outdir, status, messages, earlier):
    index = os.path.join(outdir, "index.json")
    if status == 2:
        raise ValueError("; ".join(messages) or "vexil-dump refused the batch")
    # A batch that stopped before its record (another batch holds the
    # folder, it cannot be written) leaves an earlier index.json as it was.
    if status not in (0, 1) or _identity(index) in (None, earlier):
        raise Error(outdir, f"vexil-dump ended with status {status}: " + "; ".join(messages))
    with open(index, encoding="utf-8") as f:
        manifest = Manifest(json.load(f), messages)
    if status == 1:
        failures = {e["input"]: e.get("error", "failed") for e in manifest.get("events", [])
                    if e.get("status") != "converted"}
        if not failures:
            failures = {outdir: "; ".join(messages) or "the batch failed"}
        raise ConversionError(failures, manifest, messages)
    return manifest


def _run_here(inputs, outdir, options, progress):
    arguments = [_command(), "--all", "--from", "-", "-o", outdir] + options
    earlier = _identity(os.path.join(outdir, "index.json"))
    shown = _Progress(progress)
    try:
        status, messages = _run(arguments, "".join(i + "\n" for i in inputs), shown.advance)
    finally:
        shown.close()
    return _read_manifest(outdir, status, messages, earlier)


def _convert_shard(inputs, outdir, options, shard, shards, topic):
    """One shard's batch, run on a worker, telling the client on topic of
    each input it finishes (shard, done, to convert): its status, its last
    such progress (0, 0 when it converted none) and its messages."""
    from distributed import get_worker

    worker = get_worker()
    arguments = [_command(), "--all", "--from", "-", "-o", outdir, "--shard", f"{shard}/{shards}"] + options
    progress = [0, 0]

    def on_finished(done, total):
        progress[:] = [done, total]
        worker.log_event(topic, (shard, done, total))

    status, messages = _run(arguments, "".join(i + "\n" for i in inputs), on_finished)
    return status, tuple(progress), messages


def _part(outdir, shard):
    return os.path.join(outdir, f"index.{shard}.json")


def _shard_count(outdir, workers, inputs):
    """The shards of a folder: as many as its earlier shards' records say
    (the command keeps a folder's split), else one per worker."""
    try:
        names = os.listdir(outdir)
    except FileNotFoundError:
        names = []
    for name in sorted(names):
        if re.fullmatch(r"index\.[0-9]+\.json", name):
            try:
                with open(os.path.join(outdir, name), encoding="utf-8") as f:
                    return int(json.load(f)["shard"].split("/")[1])
            except (OSError, ValueError, KeyError, IndexError, AttributeError):
                continue
    return max(1, min(workers, inputs))


def _run_on_cluster(client, inputs, outdir, options, pages, progress):
    """The shards on the workers, then their merge here, which writes the
    folder's pages (with pages' options)."""
    from distributed import as_completed

    shards = _shard_count(outdir, len(client.scheduler_info()["workers"]), len(inputs))
    run = uuid.uuid4().hex
    topic = f"vexil-progress-{run}"
    shown = _Progress(progress)
    # Per shard (done, to convert): until a shard tells, its share of the inputs.
    told = {k: (0, len(range(k, len(inputs), shards))) for k in range(shards)}

    def advance():
        shown.advance(sum(done for done, _ in told.values()), sum(total for _, total in told.values()))

    def on_told(event):
        shard, done, total = event[1]
        if done >= told[shard][0]:
            told[shard] = (done, total)
        advance()

    parts = [_identity(_part(outdir, k)) for k in range(shards)]  # each shard's record as it was
    client.subscribe_topic(topic, on_told)
    futures = [client.submit(_convert_shard, inputs, outdir, options, k, shards, topic,
                             key=f"vexil-shard-{k}-of-{shards}-{run}", pure=False) for k in range(shards)]
    messages, refused, broken, ended = [], [], [], {}
    try:
        for future in as_completed(futures):
            status, last, said = future.result()
            k = futures.index(future)
            ended[k] = last
            messages += [f"shard {k}/{shards}: {line}" for line in said]
            if status == 2:
                refused += said
            elif status not in (0, 1) or _identity(_part(outdir, k)) in (None, parts[k]):
                # It stopped before its record (another batch holds the folder, ...): no merge can make it whole.
                broken.append(f"shard {k}/{shards} ended with status {status}: " + "; ".join(said))
    except BaseException:
        client.cancel(futures)
        raise
    finally:
        # What is told after this is not shown: the shards' own last progress ends the bar.
        client.unsubscribe_topic(topic)
        if ended:
            told.update(ended)
            advance()
        shown.close()
    if refused:
        raise ValueError("; ".join(refused))
    if broken:
        raise Error(outdir, "; ".join(broken))
    earlier = _identity(os.path.join(outdir, "index.json"))
    status, said = _run([_command(), "--merge-index", outdir] + pages, "", lambda done, total: None)
    return _read_manifest(outdir, status, messages + said, earlier)


def convert(inputs, outdir, jobs=None, compress=None, compress_level=None, force=False, timeout=None,
            thumbnails=False, documents=None, display_url=None, threads=None, progress=True, client=None):
    """Converts every input into OUTDIR/NAME/ as ``vexil-dump --all INPUTS -o
    OUTDIR`` does, each input in a worker process, and returns the manifest
    (OUTDIR/index.json) as a dict, whose ``messages`` are what the batch said.

    inputs: paths (str or os.PathLike) or URLs (a single one is one input);
    jobs: conversions at once (default: the cores; on a cluster, per
    worker); compress: "gzip" or "zstd"; force: convert inputs already
    converted too; timeout: seconds per conversion; thumbnails: also write
    each event's thumbnail.png (--thumbnails); documents: None for every
    document the input has trees for, or the names of those to write
    (--only; the catalogue's names, an alias as the file --all writes from
    its tree: "charge" is rec_charge_blob.json). Documents not asked for
    that an earlier run left in a folder stay; the manifest records the
    choice per event ("only"), and a later call asking for more converts
    the event again. display_url: a template that links each event of the
    folder's pages to the web display (--display-url), with {folder},
    {event}, {run}, {subrun} and {evt} filled. threads: each conversion's
    decompressing threads (--threads; default: its share of the cores).

    progress: True for a bar (tqdm's when it is installed, else a line on
    standard error), False for none, or a callable(done, total).

    client: a dask.distributed Client: the inputs are converted as shards
    (--shard K/N, one per worker, or as many as the folder's earlier
    shards) on the cluster's workers, which must see the inputs, the folder
    and vexil-dump at the same paths; then the shards' records are merged
    into index.json here (--merge-index), as a job array of the command does.

    Raises ConversionError (with every failed input and its error, and the
    batch's messages) when an input failed, ValueError for a wrong argument
    or what the command refuses (two inputs of one name). Ctrl-C
    (KeyboardInterrupt) stops the workers as SIGINT stops the command: no
    partial document is left, and the interrupt goes on.
    """
    inputs = _listing(inputs)
    outdir = os.fspath(outdir)
    options = _options(jobs, compress, compress_level, force, timeout, thumbnails, documents, threads)
    pages = [] if display_url is None else ["--display-url", display_url]
    if client is None:
        return _run_here(inputs, outdir, options + pages, progress)
    return _run_on_cluster(client, inputs, outdir, options, pages, progress)
