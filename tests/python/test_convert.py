"""vexil.convert is vexil-dump's batch: the same folders and index.json,
byte for byte; failures raise; Ctrl-C stops it as SIGINT stops the command."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

import vexil
from conftest import CHAIN_EVENT, VEXIL_DUMP, DelayProxy, Nginx, alive, damage_basket, write_events, write_points


# The batch's lock, which names the process that holds it.
LOCK = ".vexil-dump.lock"


def tree_bytes(folder):
    """Every file under folder but the lock, by its relative path, with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file() and p.name != LOCK}


@pytest.fixture
def inputs(tmp_path):
    events = write_events(tmp_path / "inputs", 5)
    chain = tmp_path / "inputs" / "chain.root"
    shutil.copy(CHAIN_EVENT, chain)
    return [str(p) for p in events + [chain]]


OPTIONS = [
    ({"jobs": 2}, ["-j", "2"]),
    ({"jobs": 3, "compress": "gzip"}, ["-j", "3", "--compress", "gzip"]),
    ({"compress": "zstd", "compress_level": 5}, ["--compress", "zstd", "--compress-level", "5"]),
    ({"jobs": 2, "thumbnails": True}, ["-j", "2", "--thumbnails"]),
    # Repeated and aliased names are the command's one list.
    ({"jobs": 2, "documents": ["true", "vtx", "truth"]}, ["-j", "2", "--only", "truth,vtx"]),
    ({"documents": ("simple",), "compress": "gzip", "thumbnails": True},
     ["--only", "rec_simple", "--compress", "gzip", "--thumbnails"]),
]


@pytest.mark.parametrize("options,arguments", OPTIONS,
                         ids=["plain", "gzip", "zstd-5", "thumbnails", "documents", "documents-gzip-thumbnails"])
def test_convert_writes_what_the_command_writes(tmp_path, inputs, options, arguments):
    # Folders of one name: the gallery page is titled after its folder.
    manifest = vexil.convert(inputs, tmp_path / "python" / "out", **options)
    subprocess.run([VEXIL_DUMP, "--all", *inputs, "-o", str(tmp_path / "command" / "out"), "-q", *arguments],
                   check=True)
    written, expected = tree_bytes(tmp_path / "python" / "out"), tree_bytes(tmp_path / "command" / "out")
    assert written == expected
    assert len([name for name in written if name.endswith("index.json")]) == 1
    assert manifest == json.loads(written["index.json"])
    assert sorted(e["input"] for e in manifest["events"]) == sorted(inputs)
    assert all(e["status"] == "converted" for e in manifest["events"])
    # Every input has points: a picture each exactly when asked for.
    pictures = [name for name in written if name.endswith("/thumbnail.png")]
    assert len(pictures) == (len(inputs) if options.get("thumbnails") else 0)
    if "documents" in options:
        asked = set(arguments[arguments.index("--only") + 1].split(","))
        files = {name.split("/")[1].split(".")[0] for name in written if "/" in name and "thumbnail" not in name}
        assert files == asked
        assert all(len(e["only"]) == len(asked) and set(e["only"]) == asked for e in manifest["events"])


def test_convert_again_skips_what_is_done_and_force_converts_it(tmp_path, inputs):
    out = tmp_path / "out"
    vexil.convert(inputs, out)
    first = tree_bytes(out)
    again = vexil.convert(inputs[:2], out)
    assert {e["input"] for e in again["events"]} >= set(inputs[:2])
    assert {e["input"] for e in again["events"] if e.get("skipped")} == set(inputs[:2])
    # The record and its page say which were skipped; the documents are as they were.
    records = ("index.json", "index.html")
    assert {k: v for k, v in tree_bytes(out).items() if k not in records} == \
        {k: v for k, v in first.items() if k not in records}
    assert vexil.convert(inputs[0], out, force=True)["events"]


def test_a_choice_of_documents_is_skipped_when_covered_and_converted_when_more_is_asked(tmp_path, inputs):
    out = tmp_path / "out"
    first = vexil.convert(inputs, out, documents=["vtx", "truth"])
    with_vertices = [e["name"] for e in first["events"] if any(d["file"].endswith("/vtx.json") for d in e["documents"])]
    assert with_vertices
    skipped = vexil.convert(inputs, out, documents=["truth"])
    assert all(e.get("skipped") for e in skipped["events"])
    more = vexil.convert(inputs, out, documents=["truth", "mc"])
    assert not any(e.get("skipped") for e in more["events"])
    assert all(e["only"] == ["truth", "mc"] for e in more["events"])
    # vtx.json of the first call was not asked for again, and stays.
    assert all((out / name / "vtx.json").read_bytes() for name in with_vertices)


def test_one_input_is_a_batch_of_one(tmp_path, inputs):
    manifest = vexil.convert(inputs[0], tmp_path / "out")
    assert [e["input"] for e in manifest["events"]] == [inputs[0]]
    assert (tmp_path / "out" / "event-0000" / "truth.json").exists()


def test_failed_inputs_raise_with_each_named_and_the_rest_converted(tmp_path, inputs):
    damaged = damage_basket(write_points(tmp_path / "inputs" / "damaged.root", 20000), "q")
    missing = str(tmp_path / "inputs" / "missing.root")
    batch = inputs[:2] + [str(damaged), missing]
    with pytest.raises(vexil.ConversionError) as raised:
        vexil.convert(batch, tmp_path / "out", jobs=2)
    error = raised.value
    assert set(error.failures) == {str(damaged), missing}
    assert "no such file" in error.failures[missing]
    assert "rec_simple" in error.failures[str(damaged)]
    assert error.file in error.failures and str(damaged) in str(error) and missing in str(error)
    converted = [e["input"] for e in error.manifest["events"] if e["status"] == "converted"]
    assert sorted(converted) == sorted(inputs[:2])
    assert isinstance(error, vexil.Error)
    # The command says the same, with exit status 1.
    command = subprocess.run([VEXIL_DUMP, "--all", *batch, "-o", str(tmp_path / "command" / "out"), "-q", "-j", "2"],
                             capture_output=True)
    assert command.returncode == 1
    assert tree_bytes(tmp_path / "out") == tree_bytes(tmp_path / "command" / "out")


@pytest.mark.parametrize("call", [
    lambda inputs, out: vexil.convert(inputs + [inputs[0].replace("inputs", "inputs/again")], out),
    lambda inputs, out: vexil.convert(inputs, out, jobs=0),
    lambda inputs, out: vexil.convert(inputs, out, compress="bzip2"),
    lambda inputs, out: vexil.convert([], out),
    lambda inputs, out: vexil.convert([" " + inputs[0]], out),
    lambda inputs, out: vexil.convert(inputs, out, documents=["vtx", "vertices"]),
    lambda inputs, out: vexil.convert(inputs, out, documents=[]),
    lambda inputs, out: vexil.convert(inputs, out, documents=["vtx,mc"]),
    lambda inputs, out: vexil.convert(inputs, out, display_url="http://d/?f={folder}&x={unknown}"),
], ids=["two inputs of one name", "no jobs", "unknown compression", "no input", "spaces around an input",
        "unknown document", "no document", "a list in one name", "a display template of an unknown field"])
def test_what_the_command_refuses_is_a_value_error(tmp_path, inputs, call):
    again = tmp_path / "inputs" / "again"
    again.mkdir()
    shutil.copy(inputs[0], again)
    with pytest.raises(ValueError):
        call(inputs, tmp_path / "out")
    assert not (tmp_path / "out" / "index.json").exists()


def descendants(pid):
    """The processes below pid, by id."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def test_ctrl_c_stops_the_workers_and_leaves_no_partial_file(tmp_path):
    # Inputs read slowly: through a proxy that holds every chunk 100 ms.
    data = tmp_path / "server" / "data"
    data.mkdir(parents=True)
    for i in range(4):
        write_points(data / f"slow-{i}.root", 200000, run=i)
    nginx = Nginx(tmp_path / "server")
    proxy = DelayProxy(tmp_path, nginx.port, 100)
    try:
        urls = [nginx.url(f"slow-{i}.root", port=proxy.port) for i in range(4)]
        out = tmp_path / "out"
        script = f"import vexil; vexil.convert({urls!r}, {str(out)!r}, jobs=2)"
        child = subprocess.Popen([sys.executable, "-c", script], stderr=subprocess.PIPE, text=True)
        # Interrupted once the batch's two workers are reading.
        deadline = time.monotonic() + 60
        below = []
        while time.monotonic() < deadline and child.poll() is None:
            below = descendants(child.pid)
            if len(below) >= 3:  # the batch and two workers
                break
            time.sleep(0.05)
        assert len(below) >= 3, f"the workers did not start: {below}"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        _, said = child.communicate(timeout=60)
        assert "KeyboardInterrupt" in said
        assert child.returncode == -signal.SIGINT  # Python ends of an uncaught KeyboardInterrupt by SIGINT
        assert not [pid for pid in below if alive(pid)]
        left = [p for p in out.rglob("*") if p.name.startswith(".") and p.name != LOCK] if out.exists() else []
        assert left == []
        # Whatever document is there is whole.
        for document in (out.rglob("*.json") if out.exists() else []):
            if document.name != "index.json":
                json.loads(document.read_text())
    finally:
        proxy.stop()
        nginx.stop()


def test_a_batch_refused_before_its_record_is_not_told_by_the_earlier_record(tmp_path, inputs):
    import fcntl
    out = tmp_path / "out"
    missing = str(tmp_path / "inputs" / "missing.root")
    with pytest.raises(vexil.ConversionError):
        vexil.convert([inputs[0], missing], out)  # an index.json that records a failure
    with open(out / LOCK, "a") as lock:  # another batch writes into the folder
        fcntl.flock(lock, fcntl.LOCK_EX)
        with pytest.raises(vexil.Error) as raised:
            vexil.convert([inputs[1]], out)
    assert not isinstance(raised.value, vexil.ConversionError)
    assert raised.value.file == str(out) and "another vexil-dump writes there" in raised.value.cause


def test_display_url_reaches_both_pages_and_without_it_neither_links(tmp_path, inputs):
    template = "/display/?folder={folder}#run-{run}"
    vexil.convert(inputs[:2], tmp_path / "linked", display_url=template)
    vexil.convert(inputs[:2], tmp_path / "plain")
    for page in ("index.html", "viewer.html"):
        assert json.dumps(template) in (tmp_path / "linked" / page).read_text()
        assert json.dumps(template) not in (tmp_path / "plain" / page).read_text()


def test_progress_is_fed_by_the_batch_and_its_messages_are_kept(tmp_path, inputs, capfd):
    seen = []
    manifest = vexil.convert(inputs, tmp_path / "out", jobs=2, progress=lambda done, total: seen.append((done, total)))
    assert seen == [(k, len(inputs)) for k in range(1, len(inputs) + 1)]
    assert any(f"{len(inputs)} converted, 0 failed" in line for line in manifest.messages), manifest.messages
    # Nothing goes raw to the caller's standard error.
    assert capfd.readouterr().err == ""
    # Again with one more: only it is converted, and counted.
    seen.clear()
    more = write_points(tmp_path / "more.root", 10)
    vexil.convert(inputs + [str(more)], tmp_path / "out", progress=lambda done, total: seen.append((done, total)))
    assert seen == [(1, 1)]


@pytest.mark.parametrize("tqdm_installed", [True, False], ids=["tqdm", "plain"])
def test_the_progress_bar_is_tqdms_when_it_is_installed(tmp_path, inputs, capfd, monkeypatch, tqdm_installed):
    if not tqdm_installed:
        monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm fails
    vexil.convert(inputs, tmp_path / "out")
    err = capfd.readouterr().err
    total = len(inputs)
    if tqdm_installed:
        assert f"| {total}/{total} [" in err and "100%" in err, err
    else:
        assert err.endswith(f"\rvexil-dump: {total}/{total} events\n"), err
    assert "[1/" not in err and "converted /" not in err  # the batch's own lines are not shown


def test_a_conversion_error_carries_the_batchs_messages(tmp_path, inputs, capfd):
    missing = str(tmp_path / "inputs" / "missing.root")
    with pytest.raises(vexil.ConversionError) as raised:
        vexil.convert(inputs[:2] + [missing], tmp_path / "out", progress=False)
    assert any("1 of 3 inputs failed" in line for line in raised.value.messages), raised.value.messages
    assert capfd.readouterr().err == ""


WORDED = [
    ({"documents": ["vtx", "x"]}, "unknown document 'x'; known: truth, true, rec_simple, simple, rec_charge_blob, "),
    ({"compress": "bzip2"}, "compress='bzip2': 'gzip' or 'zstd'"),
    ({"jobs": 0}, "jobs=0: a positive number"),
    ({"timeout": -1}, "timeout=-1: a positive number"),
    ({"compress_level": 3}, "compress_level needs compress"),
]


@pytest.mark.parametrize("options,said", WORDED, ids=["document", "compression", "jobs", "timeout", "level"])
def test_a_wrong_argument_is_told_in_pythons_words(tmp_path, inputs, options, said):
    with pytest.raises(ValueError) as raised:
        vexil.convert(inputs, tmp_path / "out", **options)
    assert str(raised.value).startswith(said), raised.value
    assert "--" not in str(raised.value) and "Run with --help" not in str(raised.value)
    assert not (tmp_path / "out").exists()


def test_what_the_command_refuses_is_told_without_its_command_line_advice(tmp_path, inputs):
    again = tmp_path / "inputs" / "again"
    again.mkdir()
    shutil.copy(inputs[0], again)
    with pytest.raises(ValueError) as raised:
        vexil.convert([inputs[0], str(again / os.path.basename(inputs[0]))], tmp_path / "out")
    assert "two inputs would share the folder event-0000" in str(raised.value)
    assert "--help" not in str(raised.value)
