"""Events read from URLs, served by Debian's nginx and xrootd on 127.0.0.1
in a network of the test's own: the same documents and arrays as the files."""
import os
import shutil
import tempfile
from pathlib import Path

import numpy
import pytest

import vexil
from conftest import CHAIN_EVENT, EXAMPLE, Nginx, Xrootd, damage_basket, isolate_network, reference_documents, write_points

isolate_network()


@pytest.fixture(scope="module")
def servers():
    # xrootd runs as nobody when the test is root: its folder is one that nobody can enter.
    folder = Path(tempfile.mkdtemp(prefix="vexil-python-remote-"))
    os.chmod(folder, 0o755)
    started = []
    try:
        data = folder / "data"
        data.mkdir()
        shutil.copy(CHAIN_EVENT, data / "chain.root")
        shutil.copy(EXAMPLE, data / "example.root")
        damage_basket(write_points(data / "damaged.root", 20000), "q")
        started.append(Nginx(folder))
        started.append(Xrootd(folder))
        yield {"http": started[0].url, "root": started[1].url}
    finally:
        for server in started:
            server.stop()
        shutil.rmtree(folder)


PROTOCOLS = ["http", "root"]


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_reference_documents_from_a_url(servers, protocol):
    event = vexil.Event(servers[protocol]("chain.root"))
    for name, reference in reference_documents():
        assert event.document(name) == reference.read_bytes(), name


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_arrays_and_contents_from_a_url_are_the_files(servers, protocol):
    remote = vexil.Event(servers[protocol]("example.root"))
    local = vexil.Event(str(EXAMPLE))
    assert remote.documents() == local.documents() and remote.trees() == local.trees()
    assert remote.run_info == local.run_info
    # The summary names the URL it read; its documents and the picture are the file's.
    assert remote.summary == {**local.summary, "input": remote.input}
    assert remote.thumbnail().data == local.thumbnail().data
    for flavour in ("rec_charge_cell", "vtx", "op"):
        got, expected = remote.arrays(flavour), local.arrays(flavour)
        assert list(got) == list(expected)
        for name in expected:
            assert numpy.array_equal(got[name], expected[name]), (flavour, name)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_url_failures_name_the_url(servers, protocol):
    url = servers[protocol]("absent.root")
    with pytest.raises(vexil.OpenError) as raised:
        vexil.Event(url)
    assert raised.value.file == url and raised.value.cause
    damaged = servers[protocol]("damaged.root")
    with pytest.raises(vexil.ReadError) as raised:
        vexil.Event(damaged).arrays("rec_simple")
    assert raised.value.file == damaged and "branch q" in raised.value.cause


def test_the_summary_records_a_url_without_its_query(servers):
    url = servers["http"]("example.root")
    signed = vexil.Event(url + "?token=secret")
    assert signed.summary["input"] == url
    assert "secret" not in repr(signed.summary)
