"""A notebook, run by Debian's nbclient on an ipykernel: it imports vexil,
converts the example with a progress bar, joins the arrays of several events
and shows the event and its thumbnail."""
import base64
import struct

import nbclient
import nbformat
import numpy

import vexil
from conftest import EXAMPLE, write_events


def test_a_notebook_converts_the_example_and_shows_it(tmp_path, monkeypatch):
    # Jupyter's and IPython's files go into the test's folder.
    for variable in ("JUPYTER_RUNTIME_DIR", "JUPYTER_DATA_DIR", "JUPYTER_CONFIG_DIR", "IPYTHONDIR"):
        monkeypatch.setenv(variable, str(tmp_path / variable.lower()))
    out = tmp_path / "documents"
    cells = [
        "import vexil",
        f"manifest = vexil.convert([{str(EXAMPLE)!r}], {str(out)!r})\n"
        "[(e['name'], e['status'], len(e['documents'])) for e in manifest['events']]",
        f"event = vexil.Event({str(EXAMPLE)!r})\nevent",
        "points = event.arrays('rec_charge_cell')\nlen(points['x']), int(points['cluster_id'].max())",
        "event.thumbnail()",
        f"joined = vexil.concatenate({str(tmp_path / 'events' / '*.root')!r}, 'rec_simple', ['x'])\n"
        "len(joined.index), len(joined['x']), joined.index['event'].tolist()",
    ]
    events = write_events(tmp_path / "events", 3)
    notebook = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(c) for c in cells])
    notebook.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3", "language": "python"}
    nbformat.validate(notebook)
    nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3", resources={"metadata": {"path": str(tmp_path)}}).execute()

    def shown(index, kind="text/plain"):
        outputs = [o for o in notebook.cells[index].outputs if o.output_type != "stream"]
        assert [o.output_type for o in outputs] == ["execute_result"], outputs
        return outputs[0].data[kind]

    def said(index):
        return "".join(o.text for o in notebook.cells[index].outputs if o.output_type == "stream")

    documents = len([p for p in (out / "example-event").iterdir() if p.suffix == ".json"])
    assert shown(1) == repr([("example-event", "converted", documents)])
    # The conversion's progress, as tqdm's bar, and nothing of the batch's own lines.
    assert "vexil-dump: 100%" in said(1) and "| 1/1 [" in said(1), said(1)
    assert "converted" not in said(1) and all(said(i) == "" for i in range(2, len(cells)))
    assert shown(2) == repr(vexil.Event(str(EXAMPLE)))
    assert shown(2).startswith("<vexil.Event '") and "11 trees, 13 documents" in shown(2)
    points = vexil.Event(str(EXAMPLE)).arrays("rec_charge_cell")
    assert shown(3) == repr((len(points["x"]), int(points["cluster_id"].max())))
    # The picture as the notebook holds it: the event's own PNG, 720 x 260.
    png = base64.b64decode(shown(4, "image/png"))
    assert png == vexil.Event(str(EXAMPLE)).thumbnail().data
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR"
    assert struct.unpack(">II", png[16:24]) == (720, 260)
    points = [vexil.Event(e).arrays("rec_simple", ["x"])["x"] for e in events]
    assert shown(5) == repr((3, sum(len(x) for x in points), [vexil.Event(e).run_info["eventNo"] for e in events]))
    assert numpy.array_equal(vexil.concatenate(events, "rec_simple", ["x"])["x"], numpy.concatenate(points))
