"""Event.summary and Event.thumbnail() are what vexil-dump --all --thumbnails
writes for the same input: the record of summary.json and thumbnail.png,
byte for byte, made in one pass that later calls do not repeat."""
import hashlib
import json
import shutil
import subprocess

import pytest

import vexil
from conftest import CHAIN_EVENT, EXAMPLE, VEXIL_DUMP, damage_basket, write_points

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def command_output(input_path, out):
    subprocess.run([VEXIL_DUMP, "--all", str(input_path), "-o", str(out), "--thumbnails", "-q"], check=True)
    record = json.loads((out / "summary.json").read_text())
    [event] = record["events"]
    thumbnail = out / "thumbnail.png"
    return event, thumbnail.read_bytes() if thumbnail.exists() else None


EVENTS = {
    "chain": lambda tmp: CHAIN_EVENT,
    "example": lambda tmp: EXAMPLE,
    "simple points": lambda tmp: write_points(tmp / "points.root", 3000),
    "no points": lambda tmp: write_points(tmp / "empty.root", 0),
}


@pytest.mark.parametrize("name", EVENTS)
def test_summary_and_thumbnail_are_the_commands(tmp_path, name):
    path = EVENTS[name](tmp_path)
    record, png = command_output(path, tmp_path / "out")
    event = vexil.Event(str(path))
    summary = event.summary
    # The record less what only a written folder has: its name, status and thumbnail file.
    assert summary == {key: value for key, value in record.items() if key not in ("name", "status", "thumbnail")}
    # The digests are of the very bytes document() gives.
    for entry in summary["documents"]:
        text = event.document(entry["file"][:-len(".json")])
        assert (entry["plain_bytes"], entry["sha256"]) == (len(text), hashlib.sha256(text).hexdigest())
    thumbnail = event.thumbnail()
    if png is None:
        assert name == "no points" and thumbnail is None
        return
    assert isinstance(thumbnail, vexil.Thumbnail)
    assert thumbnail.data == png and bytes(thumbnail) == png and thumbnail._repr_png_() == png
    assert png.startswith(PNG_SIGNATURE)
    thumbnail.save(tmp_path / "saved.png")
    assert (tmp_path / "saved.png").read_bytes() == png


def test_summary_is_made_once_and_the_thumbnail_reads_nothing(tmp_path):
    event = vexil.Event(str(write_points(tmp_path / "points.root", 2000)))
    first = event.summary
    made = event._last_read_span
    assert made[1] > made[0]
    assert event.summary == first
    png = event.thumbnail().data
    assert event._last_read_span == made
    # A thumbnail asked first makes the same pass.
    fresh = vexil.Event(str(tmp_path / "points.root"))
    assert fresh.thumbnail().data == png and fresh.summary == first


def test_a_damaged_basket_fails_the_summary_and_thumbnail_with_the_file(tmp_path):
    path = tmp_path / "damaged.root"
    write_points(path, 20000)
    damage_basket(path, "x")
    event = vexil.Event(str(path))
    for make in (lambda: event.summary, event.thumbnail):
        with pytest.raises(vexil.ReadError) as raised:
            make()
        assert raised.value.file == str(path)
