"""The object model end to end: building, names, properties, searches, commit and reopen."""
import pathlib
import subprocess
import sys

import pytest

import qmxcorr

SEARCHES = [
    # (method, item, keywords, expected absolute names)
    ("source_paths", "/pnr/p1", {"immediate": True}, ["/syn/g1", "/syn/g2"]),
    ("source_paths", "/pnr/p1", {"within": "/rtl/"}, ["/rtl/a", "/rtl/b"]),
    ("source_paths", "/pnr/p1", {}, ["/syn/g1", "/rtl/a", "/rtl/b", "/syn/g2"]),
    ("derived_paths", "/rtl/a", {"beneath": "/pnr"}, ["/pnr/p1"]),
    ("source_paths", "/syn/c_reg", {"within": "/rtl/"}, ["/rtl/c"]),  # through the transform
]


@pytest.mark.parametrize("method, item, keywords, expected", SEARCHES)
def test_searches_answer_alike_before_and_after_reopening(flow, path, method, item, keywords,
                                                          expected):
    assert getattr(flow, method)(item, **keywords) == expected
    objects = {"source_paths": flow.sources, "derived_paths": flow.derived}[method]
    assert [str(found) for found in objects(flow.item(item), **keywords)] == expected
    flow.commit()
    with qmxcorr.open(path) as db:
        assert getattr(db, method)(item, **keywords) == expected
        assert not db.modified and not db.can_commit


def test_tree_names_and_lookups(flow):
    top, rtl = flow.top, flow.container("/rtl")
    assert (top.name, top.path, top.parent, str(rtl), rtl.parent) == ("/", "/", None, "/rtl/", top)
    assert [c.name for c in top.children] == ["rtl", "syn", "pnr"]
    assert rtl.item_names == ["a", "b", "c"]
    assert [i.path for i in rtl.items] == ["/rtl/a", "/rtl/b", "/rtl/c"]
    assert flow.item("/rtl/a") is rtl.item("a") and flow.container("/rtl/") is rtl
    # An item name may hold "/": the deepest container holding the rest wins, as in corrdb.
    nested = rtl.create_item("u_core/x")
    assert flow.item("/rtl/u_core/x") is nested and nested.parent is rtl
    assert flow.get_item("/rtl/missing") is None and rtl.get_container("x") is None
    for lookup, argument, text in [(flow.item, "/rtl/zz", "no such item: /rtl/zz"),
                                   (flow.item, "/rtl/", "/rtl/ is a container, not an item"),
                                   (flow.container, "/nope/", "no such container: /nope/"),
                                   (rtl.item, "zz", "zz")]:
        with pytest.raises(KeyError) as raised:
            lookup(argument)
        assert raised.value.args[0] == text
    assert rtl.create_item("a", exist_ok=True) is flow.item("/rtl/a")


def test_names_that_are_not_utf8_round_trip(path):
    raw = b"n\xff\xfe"
    with qmxcorr.open(path, "w") as db:
        item = db.top.create_container(b"c\x80").create_item(raw)
        assert item.name_bytes == raw and item.path_bytes == b"/c\x80/" + raw
        assert db.item(item.path) is item  # the str form, surrogate-escaped, finds it again
        item.properties[raw] = raw
        db.commit()
    with qmxcorr.open(path) as db:
        (item,) = db.container(b"/c\x80/").items
        assert item.name.encode("utf-8", "surrogateescape") == raw
        assert item.properties[raw].encode("utf-8", "surrogateescape") == raw


def test_properties_mapping_and_accessor_rules(flow, path):
    p1 = flow.item("/pnr/p1")
    props = p1.properties
    assert dict(props) == {"cell": "NAND2_X1", "x": 120} and len(props) == 2
    props["x"] = "now a string"
    props["n"] = -2**31
    del props["cell"]
    assert list(props.items()) == [("n", -2**31), ("x", "now a string")]
    for value, error in [(2**31, ValueError), (-2**70, ValueError), (True, TypeError),
                         (1.5, TypeError)]:
        with pytest.raises(error):
            props["bad"] = value
    with pytest.raises(KeyError):
        del props["absent"]
    restricted, code = "Qmx_CorrMgrTest_Data", "kqzva"  # the library's name for its own tests
    with pytest.raises(qmxcorr.IncorrectPropertyAccessor):
        props[restricted] = 1
    props.with_accessor(code)[restricted] = 7
    assert p1.get_property(restricted, accessor=code) == 7 and restricted in props
    with pytest.raises(qmxcorr.PropertyDoesNotExist):
        p1.get_property("absent")
    rel, = p1.incoming
    rel.properties["kind"] = "merge"
    flow.top.properties = {"stage": 3}
    flow.commit()
    with qmxcorr.open(path) as db:
        assert db.item("/pnr/p1").incoming[0].properties == {"kind": "merge"}
        assert db.top.properties == {"stage": 3}


def test_relationships_change_and_implicit_relationships(flow):
    a, b, g1 = (flow.item(p) for p in ("/rtl/a", "/rtl/b", "/syn/g1"))
    rel, = g1.incoming
    assert rel.sources == [a, b] and rel.destinations == [g1]
    rel.remove_source("/rtl/a")
    rel.add_destination(flow.top.create_item("extra"))
    assert rel.sources == [b] and [str(d) for d in rel.destinations] == ["/syn/g1", "/extra"]
    implicit, = flow.implicit_relationships
    assert (implicit.source, implicit.destination, implicit.direction, implicit.create,
            implicit.transform) == (flow.container("/rtl"), flow.container("/syn"), "backward",
                                    False, ("_reg$", ""))
    assert implicit.source_of("/syn/c_reg") is flow.item("/rtl/c")
    assert flow.container("/syn").incoming_implicit == [implicit]
    made = flow.relate_implicit("/syn", "/pnr", "forward", create=True)
    assert str(made.destination_of(g1)) == "/pnr/g1"  # created on the way


def test_bulk_calls(flow):
    syn = flow.container("/syn")
    made = syn.create_items(f"n{i}" for i in range(100))
    assert len(made) == 100 and str(made[-1]) == "/syn/n99" and made.paths()[0] == "/syn/n0"
    with pytest.raises(qmxcorr.DuplicateObjectFound):
        syn.create_items(["fresh", "n5"])
    assert syn.get_item("fresh") is None  # all or nothing
    assert flow.relate_many([], []) == 0
    assert flow.relate_many([("/rtl/a", made[0]), [flow.item("/rtl/b"), "/syn/n1"]]) == 2
    sources = flow.top.create_container("src").create_items(f"n{i}" for i in range(100))
    assert flow.relate_many(sources, made) == 100
    assert flow.source_paths("/syn/n7", immediate=True) == ["/src/n7"]
    with pytest.raises(KeyError):
        flow.relate_many([("/rtl/a", "/syn/none")])
    with pytest.raises(ValueError):
        flow.relate_many(sources, made.paths()[:3])


def test_readme_example_prints_what_it_says(tmp_path, monkeypatch, capsys):
    readme = pathlib.Path(__file__).resolve().parents[2] / "README.md"
    block = readme.read_text().split("\n## Python\n", 1)[1].split("```python\n", 1)[1]
    monkeypatch.chdir(tmp_path)
    exec(compile(block.split("```", 1)[0], str(readme), "exec"), {})
    assert capsys.readouterr().out == ("['/rtl/add_3', '/rtl/carry']\n"
                                       "Properties({'bit': 0}) ['/rtl/add_3', '/rtl/carry']\n")


def test_type_stubs_match_the_module():
    pytest.importorskip("mypy")
    allowlist = pathlib.Path(__file__).with_name("stubtest-allowlist.txt")
    checked = subprocess.run([sys.executable, "-m", "mypy.stubtest", "qmxcorr._core",
                              "--allowlist", str(allowlist)], capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
