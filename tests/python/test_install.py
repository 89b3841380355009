"""cmake --install puts the module where the prefix's python3 searches: the
user site of a user base (~/.local), Debian's dist-packages under /usr and
/usr/local, or else the prefix's site-packages, saying what to set. The
installed module runs on the installed libraries and vexil-dump."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import EXAMPLE, server_environment

BUILD = os.environ["VEXIL_TEST_BUILD"]
CMAKE = os.environ["VEXIL_TEST_CMAKE"]
VERSION = f"python{sys.version_info.major}.{sys.version_info.minor}"

# (prefix, where the module goes under it, whether python3 searches there
# on its own); "HERE" is the test's folder. /usr and /usr/local go into a
# DESTDIR: their folder is checked against python3's own path.
CASES = [
    ("HERE/user-base", f"lib/{VERSION}/site-packages", True),
    ("/usr", "lib/python3/dist-packages", True),
    ("/usr/local", f"lib/{VERSION}/dist-packages", True),
    ("HERE/opt/vexil", f"lib/{VERSION}/site-packages", False),
]


def install(tmp_path, prefix, environment):
    """cmake --install BUILD --prefix PREFIX, less its install_manifest.txt,
    which cmake --install writes into the build folder: each folder's own
    install script, as the build's top one runs them."""
    scripts = re.findall(r'include\("([^"]+/cmake_install\.cmake)"\)', (Path(BUILD) / "cmake_install.cmake").read_text())
    assert any(script.endswith("/python/cmake_install.cmake") for script in scripts), scripts
    wrapper = tmp_path / "install.cmake"
    wrapper.write_text(f'set(CMAKE_INSTALL_PREFIX "{prefix}")\n' + "".join(f'include("{s}")\n' for s in scripts))
    return subprocess.run([CMAKE, "-P", str(wrapper)], env=server_environment(environment), capture_output=True,
                          text=True, timeout=120)


def clean_environment(**extra):
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VEXIL_DUMP")}
    environment.update(extra)
    return environment


@pytest.mark.parametrize("prefix,folder,searched", CASES, ids=["user base", "usr", "usr-local", "other prefix"])
def test_the_module_goes_where_the_prefixs_python_searches(tmp_path, prefix, folder, searched):
    prefix = prefix.replace("HERE", str(tmp_path))
    staged = prefix.startswith("/usr")
    root = str(tmp_path / "root") if staged else ""
    environment = clean_environment(PYTHONUSERBASE=str(tmp_path / "user-base"), DESTDIR=root)
    installed = install(tmp_path, prefix, environment)
    assert installed.returncode == 0, installed.stderr
    site = os.path.join(prefix, folder)
    assert os.path.isfile(root + os.path.join(site, "vexil", "__init__.py")), installed.stdout
    assert f"The Python module vexil goes into {site}" in installed.stdout
    told = f"set PYTHONPATH={site} to import vexil"
    assert (told in installed.stdout) != searched, installed.stdout
    # python3 itself, without help, looks there (for the staged ones: at that path under /).
    path = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"], env=environment,
                          capture_output=True, text=True, check=True).stdout.split("\n")
    assert (site in path) == searched
    # The installed module, on its own libraries and its own vexil-dump, converts the example.
    run_environment = environment if searched and not staged else {**environment, "PYTHONPATH": root + site}
    script = ("import sys, vexil, vexil._convert as c; print(vexil.__file__); print(c._command()); "
              "print(vexil.convert(sys.argv[1], sys.argv[2], progress=False)['events'][0]['status'])")
    ran = subprocess.run([sys.executable, "-c", script, str(EXAMPLE), str(tmp_path / "out")], env=run_environment,
                         capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert ran.returncode == 0, ran.stderr
    module, command, status = ran.stdout.split()
    assert module == root + os.path.join(site, "vexil", "__init__.py")
    assert command == root + os.path.join(prefix, "bin", "vexil-dump")
    assert status == "converted"
