"""vexil.convert(..., client=) on a real dask.distributed LocalCluster with
worker processes on 127.0.0.1: the shards run on the workers and are merged
as the command's --shard and --merge-index do: the same folder, byte for byte."""
import json
import os
import subprocess
import time

import pytest

import vexil
from conftest import CHAIN_EVENT, VEXIL_DUMP, alive, damage_basket, write_events, write_points

WORKERS = 2


def tree_bytes(folder):
    """Every file under folder but the locks, by its relative path, with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file() and not p.name.endswith(".lock")}


@pytest.fixture
def client(tmp_path, monkeypatch):
    # dask keeps its configuration and the workers' scratch in the test's folder.
    monkeypatch.setenv("DASK_CONFIG", str(tmp_path / "dask-config"))
    import distributed
    cluster = distributed.LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       scheduler_port=0, dashboard_address=None,
                                       local_directory=str(tmp_path / "dask-scratch"))
    client = distributed.Client(cluster)
    workers = list(client.run(os.getpid).values())
    try:
        yield client
    finally:
        client.close()
        cluster.close()
        deadline = time.monotonic() + 20
        while any(alive(pid) for pid in workers) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not [pid for pid in workers if alive(pid)], "the cluster's workers outlived it"


def command_shards(inputs, out, shards, *options, pages=()):
    out.parent.mkdir(parents=True, exist_ok=True)
    listing = out.parent / "inputs.list"
    listing.write_text("".join(f"{i}\n" for i in inputs))
    for k in range(shards):
        subprocess.run([VEXIL_DUMP, "--all", "--from", str(listing), "-o", str(out), "--shard", f"{k}/{shards}", "-q",
                        *options], capture_output=True)
    return subprocess.run([VEXIL_DUMP, "--merge-index", str(out), *pages], capture_output=True)


def test_a_cluster_converts_shards_and_merges_them_as_the_command_does(tmp_path, client):
    inputs = [str(p) for p in write_events(tmp_path / "inputs", 7)] + [str(tmp_path / "inputs" / "chain.root")]
    (tmp_path / "inputs" / "chain.root").write_bytes(CHAIN_EVENT.read_bytes())
    seen = []
    template = "/display/?folder={folder}#run-{run}"
    manifest = vexil.convert(inputs, tmp_path / "cluster" / "out", compress="gzip", client=client,
                             progress=lambda done, total: seen.append((done, total)), display_url=template)
    merged = command_shards(inputs, tmp_path / "command" / "out", WORKERS, "--compress", "gzip",
                            pages=["--display-url", template])
    assert merged.returncode == 0, merged.stderr
    written, expected = tree_bytes(tmp_path / "cluster" / "out"), tree_bytes(tmp_path / "command" / "out")
    assert sorted(written) == sorted(expected)
    assert written == expected
    assert {f"index.{k}.json" for k in range(WORKERS)} <= set(written) and "index.json" in written
    assert json.dumps(template).encode() in written["index.html"]  # the merge wrote the pages with the link
    assert manifest == json.loads((tmp_path / "cluster" / "out" / "index.json").read_text())
    assert sorted(e["input"] for e in manifest["events"]) == sorted(inputs)
    assert all(e["status"] == "converted" for e in manifest["events"])
    # Fed as the workers finish inputs, up to every input.
    assert seen[-1] == (len(inputs), len(inputs)) and all(total == len(inputs) for _, total in seen)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)
    assert any("shard " in line for line in manifest.messages)
    # Again with one more input: only it is converted, and the bar counts it alone.
    seen.clear()
    more = write_points(tmp_path / "inputs" / "more.root", 10)
    vexil.convert(inputs + [str(more)], tmp_path / "cluster" / "out", compress="gzip", client=client,
                  progress=lambda done, total: seen.append((done, total)), display_url=template)
    assert seen[-1] == (1, 1), seen


def test_a_cluster_keeps_the_folders_split_and_reports_failures(tmp_path, client):
    inputs = [str(p) for p in write_events(tmp_path / "inputs", 5)]
    out = tmp_path / "out"
    # A folder split in three by the command: the cluster's two workers go on in three shards.
    assert command_shards(inputs, out, 3).returncode == 0
    damaged = str(damage_basket(write_points(tmp_path / "inputs" / "damaged.root", 20000), "q"))
    with pytest.raises(vexil.ConversionError) as raised:
        vexil.convert(inputs + [damaged], out, client=client, progress=False)
    assert set(raised.value.failures) == {damaged} and "rec_simple" in raised.value.failures[damaged]
    events = {e["input"]: e["status"] for e in raised.value.manifest["events"]}
    assert events == {**{i: "converted" for i in inputs}, damaged: "failed"}
    assert [json.loads((out / f"index.{k}.json").read_text())["shard"] for k in range(3)] == ["0/3", "1/3", "2/3"]


def test_shards_refused_by_the_folders_lock_raise_and_merge_nothing(tmp_path, client):
    import fcntl
    inputs = [str(p) for p in write_events(tmp_path / "inputs", 4)]
    out = tmp_path / "out"
    out.mkdir()
    with open(out / ".vexil-dump.lock", "a") as lock:  # a whole batch writes into the folder
        fcntl.flock(lock, fcntl.LOCK_EX)
        with pytest.raises(vexil.Error) as raised:
            vexil.convert(inputs, out, client=client, progress=False)
    assert not isinstance(raised.value, vexil.ConversionError)
    assert raised.value.file == str(out) and "another vexil-dump writes there" in raised.value.cause
    assert f"shard 0/{WORKERS} ended with status" in raised.value.cause
    assert not (out / "index.json").exists()
