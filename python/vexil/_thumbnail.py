"""The picture of an event, as Event.thumbnail() gives it."""
import os


class Thumbnail:
    """A PNG image: three projections of the event's space points, what
    vexil-dump --thumbnails writes as thumbnail.png. A notebook shows it
    (_repr_png_); .data or bytes() give the PNG, save() writes it."""

    __slots__ = ("data",)

    def __init__(self, data):
        self.data = bytes(data)

    def _repr_png_(self):
        return self.data

    def __bytes__(self):
        return self.data

    def save(self, path):
        """Writes the PNG to path (a file name or os.PathLike)."""
        with open(os.fspath(path), "wb") as f:
            f.write(self.data)

    def __repr__(self):
        return f"<vexil.Thumbnail: {len(self.data)} bytes of PNG>"
