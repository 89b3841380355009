"""The exceptions of vexil: each names the input and the cause."""

import re


def _names(message, file):
    """Whether message names file as a whole word, as vexil-dump tells it."""
    return re.search(r"(^| )" + re.escape(file) + r"($|[ :,.])", message) is not None


class Error(Exception):
    """An input could not be converted; ``file`` names it, ``cause`` says why."""

    def __init__(self, file, cause):
        # ROOT's messages name the file themselves: it is said once.
        super().__init__(cause if _names(cause, file) else f"{file}: {cause}")
        self.file = file
        self.cause = cause


class OpenError(Error):
    """The input does not open as a ROOT file: missing, a directory, unreadable, not ROOT, a URL that fails."""


class ReadError(Error):
    """Data of the input could not be read (a damaged basket, an unreadable tree): nothing is returned."""


class MissingDocumentError(Error):
    """The input has none of the trees the document is made from."""


class ConversionError(Error):
    """Some inputs of ``convert`` failed: ``file`` and ``cause`` are the first
    failure's, ``failures`` maps every failed input to its error, and
    ``manifest`` is the index the batch wrote (the converted events are in it
    and in the output folder), ``messages`` what the batch said."""

    def __init__(self, failures, manifest, messages=()):
        first = next(iter(failures))
        super().__init__(first, failures[first])
        self.failures = failures
        self.manifest = manifest
        self.messages = list(messages)
        if len(failures) > 1:
            self.args = (f"{len(failures)} inputs failed: " +
                         "; ".join(f"{name}: {why}" for name, why in failures.items()),)
