"""The type stubs (__init__.pyi) keep in step with the module: every public
name, every public member of its classes, and the parameters of its
functions, as the module has them."""
import ast
import inspect
from pathlib import Path

import vexil

STUBS = ast.parse((Path(vexil.__file__).parent / "__init__.pyi").read_text())
DEFINED = {node.name: node for node in STUBS.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}


def public(names):
    return {n for n in names if not n.startswith("_")}


def test_every_public_name_has_its_stub():
    assert set(vexil.__all__) == public(DEFINED)


def instance_attributes(cls):
    """The public attributes a Python class's __init__ sets on self."""
    if not inspect.isfunction(cls.__init__) or cls.__init__.__qualname__.split(".")[0] != cls.__name__:
        return set()
    tree = ast.parse(inspect.getsource(cls.__init__).strip())
    return public(node.attr for node in ast.walk(tree) if isinstance(node, ast.Attribute)
                  and isinstance(node.ctx, ast.Store) and isinstance(node.value, ast.Name) and node.value.id == "self")


def test_each_class_has_the_members_of_its_stub():
    protocol = {"__enter__", "__exit__", "__getitem__", "__contains__", "__iter__", "__len__"}
    for name in vexil.__all__:
        thing = getattr(vexil, name)
        if not inspect.isclass(thing) or issubclass(thing, Exception):
            continue
        stubbed = {node.name for node in DEFINED[name].body if isinstance(node, ast.FunctionDef)}
        stubbed |= {node.target.id for node in DEFINED[name].body if isinstance(node, ast.AnnAssign)}
        own = public(vars(thing)) | (protocol & set(vars(thing))) | instance_attributes(thing)
        assert own == public(stubbed) | (stubbed & protocol), name


def test_each_function_takes_the_parameters_of_its_stub():
    for name in vexil.__all__:
        thing = getattr(vexil, name)
        if inspect.isfunction(thing):
            stub = DEFINED[name].args
            assert [a.arg for a in stub.args] == list(inspect.signature(thing).parameters), name
            assert len(stub.defaults) == sum(p.default is not inspect.Parameter.empty
                                             for p in inspect.signature(thing).parameters.values()), name
