"""Prints where the module goes under an install prefix, relative to it, as
lib/A/B: the folder that this python3 searches there (its user site when
the prefix is its user base, as ~/.local is, else one of its site folders
under the prefix, such as Debian's lib/python3/dist-packages under /usr),
or else the prefix's lib/python3.X/site-packages, and then says on standard
error that PYTHONPATH must name it."""
import os
import site
import sys
import sysconfig


def under(path, prefix):
    """path relative to prefix when it is lib/A/B there, else None."""
    relative = os.path.relpath(os.path.realpath(path), prefix)
    parts = relative.split(os.sep)
    return relative if len(parts) == 3 and parts[0] == "lib" and ".." not in parts else None


def main(prefix):
    prefix = os.path.realpath(os.path.abspath(prefix))
    searched = site.getsitepackages()
    if site.ENABLE_USER_SITE and os.path.realpath(site.getuserbase()) == prefix:
        searched.insert(0, site.getusersitepackages())
    for path in searched:
        found = under(path, prefix)
        if found:
            print(found)
            return
    fallback = os.path.relpath(sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix}),
                               prefix)
    print(fallback)
    print(f"python3 does not search {prefix}: set PYTHONPATH={os.path.join(prefix, fallback)} to import vexil",
          file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1])
