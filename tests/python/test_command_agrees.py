"""The module and vexil-dump on one input whose trees lack branches the
dumps read: the same bytes of each document, the same refusal of one the
input has no tree for, and the same summary of --all's documents."""
import json
import os
import subprocess

import pytest

import vexil
from conftest import VEXIL_DUMP


@pytest.fixture
def lacking(tmp_path):
    path = tmp_path / "lacking.root"
    subprocess.run([os.environ["VEXIL_TEST_WRITE_LACKING_BRANCHES"], str(path)], check=True)
    return path


def dump(path, name):
    return subprocess.run([VEXIL_DUMP, "-d", name, str(path)], capture_output=True, timeout=60)


# document, a branch the command names as absent
WRITTEN_WITH_DEFAULTS = [("vtx", "flag_main"), ("vtx", "sub_cluster_ids"), ("rec_simple", "y"), ("simple", "detector")]


@pytest.mark.parametrize("name,absent", WRITTEN_WITH_DEFAULTS, ids=[f"{n}-{b}" for n, b in WRITTEN_WITH_DEFAULTS])
def test_a_document_of_a_tree_lacking_branches_is_the_commands(lacking, name, absent):
    command = dump(lacking, name)
    assert command.returncode == 0, command.stderr
    assert f"no branch {absent}".encode() in command.stderr
    assert vexil.Event(str(lacking)).document(name) == command.stdout
    json.loads(command.stdout)


@pytest.mark.parametrize("name,tree", [("op", "T_flash"), ("mc", "TMC"), ("deadarea", "T_bad")])
def test_a_document_without_its_tree_is_refused_by_both(lacking, name, tree):
    command = dump(lacking, name)
    assert command.returncode == 1 and command.stdout == b""
    assert tree.encode() in command.stderr
    with pytest.raises(vexil.MissingDocumentError) as raised:
        vexil.Event(str(lacking)).document(name)
    assert tree in raised.value.cause


def test_the_summary_is_what_the_command_records(lacking, tmp_path):
    folder = tmp_path / "documents"
    command = subprocess.run([VEXIL_DUMP, "--all", str(lacking), "-o", str(folder)], capture_output=True, timeout=60)
    assert command.returncode == 0, command.stderr
    recorded = json.loads((folder / "summary.json").read_text())["events"][0]
    summary = vexil.Event(str(lacking)).summary
    assert [d["file"] for d in summary["documents"]] == ["rec_simple.json", "vtx.json"]
    # The record less what only a written folder has; Trun lacks detector in both.
    assert summary == {key: value for key, value in recorded.items() if key not in ("name", "status", "thumbnail")}
    assert (summary["runNo"], summary["eventNo"], summary["detector"]) == (7002, 41, None)
