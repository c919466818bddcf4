import os
import shutil

import pytest

import qmxcorr


@pytest.fixture
def path(tmp_path):
    return str(tmp_path / "flow.cpd")


@pytest.fixture
def flow(path):
    """A small three-stage flow, open for writing: /rtl/ a b c, /syn/ g1 (from a, b),
    g2 (from b), c_reg (from c through a transform), /pnr/ p1 (from g1 and g2)."""
    db = qmxcorr.open(path, "w")
    top = db.top
    rtl, syn, pnr = (top.create_container(name) for name in ("rtl", "syn", "pnr"))
    a, b, _ = (rtl.create_item(name) for name in "abc")
    g1, g2, _ = (syn.create_item(name) for name in ("g1", "g2", "c_reg"))
    p1 = pnr.create_item("p1")
    db.relate([a, b], g1)
    db.relate(b, g2)
    db.relate([g1, g2], p1)
    db.relate_implicit(rtl, syn, "backward", transform=("_reg$", ""))
    p1.properties.update(x=120, cell="NAND2_X1")
    yield db
    db.close()


@pytest.fixture
def corrdb():
    tool = os.environ.get("QMX_CORRDB") or shutil.which("corrdb")
    if not tool:
        pytest.skip("corrdb is not built")
    return tool
