"""What the Python tests share: the build's programs and files (from the
environment ctest sets), fixtures written through the ROOT API, and an nginx
of the test's own."""
import os
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

SHARED = Path(os.environ.get("VEXIL_SHARED_DIR", Path(__file__).parents[3] / "shared"))
CHAIN_EVENT = SHARED / "rootfiles" / "chain-event-root-5.34.root"
REFERENCE_DOCUMENTS = SHARED / "rootfiles" / "chain-event-root-5.34.documents"
EXAMPLE = Path(os.environ["VEXIL_TEST_EXAMPLE"])
VEXIL_DUMP = os.environ["VEXIL_TEST_VEXIL_DUMP"]


def reference_documents():
    """(document name, file of its reference bytes), one per reference file."""
    named = {"DumpDeadArea.json": "deadarea", "DumpMC.json": "mc", "DumpOp.json": "op", "DumpVtx.json": "vtx"}
    pairs = []
    for path in sorted(REFERENCE_DOCUMENTS.iterdir()):
        name = path.name[len("spacepoints-"):-len(".json")] if path.name.startswith("spacepoints-") else named[path.name]
        pairs.append((name, path))
    return pairs


def write_points(path, points, run=7001):
    """An event of Trun and T_rec with that many points."""
    subprocess.run([os.environ["VEXIL_TEST_WRITE_POINTS"], str(path), str(points), str(run)], check=True)
    return path


def write_events(folder, count):
    """count small events folder/event-NNNN.root (Trun, T_true, T_rec)."""
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([os.environ["VEXIL_TEST_WRITE_EVENTS"], str(folder), str(count)], check=True)
    return sorted(folder.glob("event-*.root"))


def key_names(class_name, name, title):
    """A key header's class, name and title, as the file spells them."""
    return b"".join(bytes([len(w)]) + w.encode() for w in (class_name, name, title))


def damage_basket(path, branch, tree="T_rec"):
    """Overwrites the start of the compressed data of the branch's first
    basket (past the basket's 19 header bytes and the block's 9) with 0xff."""
    data = bytearray(path.read_bytes())
    at = data.find(key_names("TBasket", branch, tree))
    assert at >= 0, f"no basket of {branch} in {path}"
    start = at + len(key_names("TBasket", branch, tree)) + 19 + 9
    data[start:start + 64] = b"\xff" * 64
    path.write_bytes(bytes(data))
    return path


def server_environment(environment=None):
    """The environment (this process's by default) for a server, or any
    program not built with the sanitizers: without the sanitizers' runtime
    that a sanitized build's tests preload into python3."""
    return {k: v for k, v in (os.environ if environment is None else environment).items() if k != "LD_PRELOAD"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_accepting(port, process, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def alive(pid):
    """Whether the process runs (a zombie does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop(process):
    """Ends a process this test started, by its id."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Nginx:
    """Debian's nginx serving folder/data/ as /data/, on 127.0.0.1 at a port
    the kernel handed out, in the foreground: its process id is the server's."""

    def __init__(self, folder):
        self.data = folder / "data"
        self.data.mkdir(parents=True, exist_ok=True)
        self.root = folder / "nginx"
        (self.root / "temp").mkdir(parents=True, exist_ok=True)
        for attempt in range(5):
            self.port = free_port()
            self._write_configuration()
            log = open(self.root / "output.log", "wb")
            self.process = subprocess.Popen(["/usr/sbin/nginx", "-p", str(self.root), "-c", str(self.root / "nginx.conf")],
                                            stdout=log, stderr=log, env=server_environment())
            log.close()
            if wait_until_accepting(self.port, self.process):
                return
            stop(self.process)
        raise RuntimeError("nginx did not start: " + (self.root / "output.log").read_text())

    def _write_configuration(self):
        r = self.root
        temp = "".join(f"  {k}_temp_path {r}/temp;\n" for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        (r / "nginx.conf").write_text(
            "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            f"pid {r}/nginx.pid;\nerror_log {r}/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            f"  access_log {r}/access.log;\n" + temp +
            "  server {\n"
            f"    listen 127.0.0.1:{self.port};\n"
            f"    location /data/ {{ alias {self.data}/; }}\n"
            "  }\n"
            "}\n")

    def url(self, name, port=None):
        return f"http://127.0.0.1:{port or self.port}/data/{name}"

    def stop(self):
        stop(self.process)


class DelayProxy:
    """tests/remote/delay-proxy.py in front of a port: each chunk held one_way_ms."""

    def __init__(self, folder, upstream_port, one_way_ms):
        port_file = folder / "proxy-port"
        self.process = subprocess.Popen(["/usr/bin/python3", os.environ["VEXIL_TEST_DELAY_PROXY"], str(upstream_port),
                                         str(one_way_ms), str(port_file)], stdout=subprocess.DEVNULL,
                                        env=server_environment())
        deadline = time.monotonic() + 20
        while not (port_file.exists() and port_file.read_text().strip()) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.port = int(port_file.read_text())

    def stop(self):
        stop(self.process)


@pytest.fixture
def nginx(tmp_path):
    server = Nginx(tmp_path / "server")
    yield server
    server.stop()


def isolate_network():
    """Moves this process into a network of its own with nothing but a
    loopback interface (it needs root), so that the servers, the clients and
    the libraries (XRootD's client looks up host names once loaded) reach no
    other machine. Call it before any thread or server starts."""
    import ctypes
    import fcntl
    import struct
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newnet = 0x40000000
    if libc.unshare(clone_newnet) != 0:
        raise OSError(ctypes.get_errno(), "cannot make a network namespace of its own (it needs root)")
    siocgifflags, siocsifflags, iff_up, iff_running = 0x8913, 0x8914, 0x1, 0x40
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up | iff_running))


class Xrootd:
    """Debian's xrootd exporting folder/data as /data, on 127.0.0.1 at a
    port the kernel handed out; as root it runs as nobody."""

    def __init__(self, folder):
        import pwd
        self.data = folder / "data"
        self.data.mkdir(parents=True, exist_ok=True)
        self.root = folder / "xrootd"
        (self.root / "admin").mkdir(parents=True, exist_ok=True)
        user = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.root / "admin", nobody.pw_uid, nobody.pw_gid)
            user = ["-R", "nobody"]
        for attempt in range(5):
            self.port = free_port()
            (self.root / "xrootd.cfg").write_text(
                # all.pidpath: its pid file in its folder, not in a folder of the system's that every run shares
                f"all.export /data\noss.localroot {folder}\nall.adminpath {self.root}/admin\n"
                f"all.pidpath {self.root}/admin\n"
                f"xrd.port {self.port}\nxrd.network nodnr\nxrd.allow host localhost\n")
            log = open(self.root / "output.log", "wb")
            self.process = subprocess.Popen(["/usr/bin/xrootd", "-c", str(self.root / "xrootd.cfg"), "-l",
                                             str(self.root / "admin" / "xrootd.log"), "-n", "vexiltest"] + user,
                                            stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                            env=server_environment())
            log.close()
            if wait_until_accepting(self.port, self.process):
                return
            stop(self.process)
        raise RuntimeError("xrootd did not start: " + (self.root / "output.log").read_text())

    def url(self, name):
        return f"root://127.0.0.1:{self.port}//data/{name}"

    def stop(self):
        stop(self.process)
