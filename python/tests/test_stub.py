"""The type stub names what the module has: no call, class or member
missing from either."""
import ast
from pathlib import Path

import dtmgrid

STUB = Path(dtmgrid.__file__).with_name("dtmgrid.pyi")
TYPING_ONLY = {"PathLike", "ProgressCallback", "Method", "Points", "ValidationFigures", "ContourLine"}


def stub_names():
    tree = ast.parse(STUB.read_text())
    top, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            top.add(node.target.id)
        elif isinstance(node, ast.Assign):
            top.update(t.id for t in node.targets)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)} | {
                n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
    return top - TYPING_ONLY, members


def test_stub_matches_module():
    top, members = stub_names()
    public = {name for name in dir(dtmgrid) if not name.startswith("_")} | {"__version__"}
    assert top == public
    for cls in ("Survey", "Grid"):
        have = {name for name in dir(getattr(dtmgrid, cls)) if not name.startswith("_")}
        assert members[cls] - {"__len__"} == have, cls
