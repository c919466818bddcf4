"""Errors and their texts, lifetimes (close, delete, flush), callbacks, threads, other tools."""
import random
import subprocess
import threading

import pytest

import qmxcorr

ERRORS = [
    # (what is done to the flow, class, the library's exact text)
    (lambda db: db.top.create_container("rtl"), qmxcorr.DuplicateObjectFound,
     "Qmx_CorrException::DuplicateObjectFound. Container '/' already contains an item or "
     "container named 'rtl'.\n"),
    (lambda db: db.relate("/rtl/a", "/rtl/a"), qmxcorr.SrcAndDstIdentical,
     "Qmx_CorrException::SrcAndDstIdentical. Both the source and correlation items provided "
     "are the same item.\n"),
    (lambda db: db.top.delete(), qmxcorr.CannotDeleteTopContainer,
     "Qmx_CorrException::CannotDeleteTopContainer. The top level container may not be "
     "deleted.\n"),
    (lambda db: db.relate_implicit("/rtl", "/syn", transform=("(", "")), qmxcorr.BadExpression,
     "Qmx_CorrException::BadExpression.  '(' is not a valid regular expresssion.\n"),
    (lambda db: db.item("/pnr/p1").get_property("x", accessor="k"),
     qmxcorr.IncorrectPropertyAccessor,
     "Qmx_CorrException::IncorrectPropertyAccessor. Accessing property 'x'.\n"),
    (lambda db: db.implicit_relationships[0].destination_of("/rtl/a"), qmxcorr.InvalidDirection,
     "Qmx_CorrException::InvalidDirection\n"),
]


@pytest.mark.parametrize("action, error, text", ERRORS)
def test_library_errors_keep_their_class_and_text(flow, action, error, text):
    with pytest.raises(error) as raised:
        action(flow)
    assert str(raised.value) == text and isinstance(raised.value, qmxcorr.Error)


def test_uncommitted_read_only_and_damaged_files(flow, path, tmp_path):
    flow.commit()
    flow.top.create_item("lost")
    flow.close()  # discards what was not committed
    with qmxcorr.open(path, "r") as db, pytest.raises(qmxcorr.DatabaseIsReadonly) as raised:
        assert db.top.item_names == [] and db.top.children[0].item_names == ["a", "b", "c"]
        db.top.create_item("x")
        db.commit()
    assert str(raised.value) == ("Qmx_CorrException::DatabaseIsReadonly. Unable to commit to "
                                 f"'{path}'. Database is read only.\n")
    damaged = tmp_path / "damaged.cpd"
    damaged.write_bytes(b"not a database at all" * 10)
    for args, error in [((damaged,), qmxcorr.InvalidDatabaseFormat), ((path, "a"), ValueError),
                        ((tmp_path / "misspelt.cpd",), FileNotFoundError)]:
        with pytest.raises(error):
            qmxcorr.open(*args)


USES = [
    lambda obj: obj.database and obj.properties.get("x"),
    lambda obj: obj.properties["x"],
    lambda obj: obj.set_property("y", 1),
    lambda obj: obj.delete(),
]


@pytest.mark.parametrize("use", USES)
def test_use_after_close_and_after_delete_raises(flow, use):
    p1 = flow.item("/pnr/p1")
    rel, = p1.incoming
    syn = flow.container("/syn")
    g1, implicit = syn.item("g1"), flow.implicit_relationships[0]
    listed = syn.create_items(["l0", "l1"])
    p1.delete(relationships="destinationless")  # its only destination: the relationship goes
    syn.delete()  # with its items and the implicit relationship at it
    for gone in (p1, rel, syn, g1, implicit):
        assert not gone.valid
        with pytest.raises(qmxcorr.DeletedError):
            use(gone) if gone is not rel else rel.sources
    with pytest.raises(qmxcorr.DeletedError):
        listed[0]
    a = flow.item("/rtl/a")
    flow.close()
    flow.close()
    with pytest.raises(qmxcorr.ClosedError):
        use(a)
    with pytest.raises(qmxcorr.ClosedError):
        flow.top


def test_objects_survive_flush_and_commit(flow):
    held = [flow.item(p) for p in ("/rtl/a", "/syn/g1", "/pnr/p1")]
    rels = held[2].incoming
    made = flow.container("/syn").create_items(["f0", "f1"])
    for operation in (flow.flush, flow.commit, flow.flush):
        operation()
        assert [str(i) for i in held] == ["/rtl/a", "/syn/g1", "/pnr/p1"]
        assert held[2].properties["x"] == 120 and rels[0].destinations == [held[2]]
        assert made.paths() == ["/syn/f0", "/syn/f1"]
    # A slot freed by a deletion and taken by a new item is never mistaken for the old one.
    held[0].delete()
    fresh = flow.container("/rtl").create_item("new")
    assert not held[0].valid and fresh.valid and str(fresh) == "/rtl/new"


def test_deletion_callbacks(flow):
    seen, closing = [], []

    @flow.on_container_deleted
    def heard(path):
        seen.append(path)
        with pytest.raises(qmxcorr.Error):  # the library is in the middle of deleting
            flow.top.children

    flow.on_close(lambda db: closing.append(db.top.item_names))
    flow.container("/syn").create_container("deep")
    held = flow.container("/syn/deep")
    flow.container("/syn").delete()
    # Delete takes items and children first, so the deepest container is announced first.
    assert seen == ["/syn/deep/", "/syn/"] and not held.valid
    assert flow.remove_callback(heard) and not flow.remove_callback(heard)

    def fails(path):
        raise RuntimeError("from a callback")

    flow.on_container_deleted(fails)
    with pytest.raises(RuntimeError, match="from a callback"):
        flow.container("/pnr").delete()
    assert flow.get_container("/pnr") is None  # deleted all the same
    flow.remove_callback(fails)
    flow.top.create_item("late")
    flow.on_container_deleted(heard)
    seen.clear()
    flow.close()
    # Close reads the whole database to its callbacks, then announces its containers.
    assert closing == [["late"]] and seen == ["/", "/rtl/"]


def test_threads_take_turns_on_one_database(flow):
    errors = []

    def work(index):
        try:
            mine = flow.top.create_container(f"t{index}")
            for i in range(200):
                flow.relate(mine.create_item(f"i{i}"), "/rtl/a" if i % 2 else "/syn/g1")
                flow.source_paths(f"/t{index}/i{i}")
        except Exception as error:  # reported below, with the thread's failure
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == [] and len(flow.container("/t3").items) == 200 and flow.validate()


def run(*command, stdin=None):
    return subprocess.run(command, input=stdin, capture_output=True, text=True,
                          check=True).stdout.splitlines()


def test_files_go_both_ways_with_corrdb(flow, path, tmp_path, corrdb):
    flow.commit()
    assert run(corrdb, "sources", path, "/pnr/p1", "--beneath", "/") == \
        flow.source_paths("/pnr/p1")
    assert run(corrdb, "sources", path, "/syn/c_reg", "--in", "/rtl/") == ["/rtl/c"]
    other = str(tmp_path / "from-corrdb.cpd")
    run(corrdb, "import", other, stdin="rel /in/x /in/y -> /out/z\nprop /out/z w int 4\n")
    with qmxcorr.open(other) as db:
        assert db.source_paths("/out/z") == ["/in/x", "/in/y"]
        assert db.item("/out/z").properties == {"w": 4}


def test_networkx_export(flow):
    networkx = pytest.importorskip("networkx")
    graph = qmxcorr.to_networkx(flow)
    assert isinstance(graph, networkx.DiGraph)
    assert sorted(graph.predecessors("/pnr/p1")) == ["/syn/g1", "/syn/g2"]
    assert graph.nodes["/pnr/p1"] == {"container": "/pnr/",
                                      "properties": {"cell": "NAND2_X1", "x": 120}}
    assert graph.graph["implicit"] == [("/rtl/", "/syn/", "backward", ("_reg$", ""))]
    assert sorted(qmxcorr.to_networkx(flow, root="/syn/").nodes) == ["/syn/c_reg", "/syn/g1",
                                                                      "/syn/g2"]
    assert list(qmxcorr.to_networkx(flow, depth=0).nodes) == []


def test_random_operations_never_crash(path):
    """Random changes, flushes, commits, deletions and closes over objects held in Python:
    every use works or raises one of the documented errors, and the graph stays valid."""
    chosen = random.Random(7)
    expected = (qmxcorr.Error, KeyError, ValueError, TypeError)
    db = qmxcorr.open(path, "w")
    held = [db.top]
    operations = {
        qmxcorr.Container: [
            lambda c: held.append(c.create_container(f"c{len(held)}")),
            lambda c: held.append(c.create_item(f"i{len(held)}")),
            lambda c: held.append(c.create_items([f"b{len(held)}", f"d{len(held)}"])[1]),
            lambda c: c.delete(chosen.choice(["keep", "emptied"])),
            lambda c: c.move_up(),
            lambda c: (c.items, c.children, c.parent, c.outgoing_implicit),
            lambda c: held.append(db.relate_implicit(c, chosen.choice(held), "both", True)),
        ],
        qmxcorr.Item: [
            lambda i: held.append(db.relate(i, chosen.choice(held))),
            lambda i: i.delete(chosen.choice(["keep", "sourceless", "destinationless"])),
            lambda i: db.sources(i) + db.derived(i) + i.incoming + i.outgoing,
            lambda i: i.rename(f"r{len(held)}"),
            lambda i: db.item(str(i)),
        ],
        qmxcorr.Relationship: [
            lambda r: r.add_source(chosen.choice(held)),
            lambda r: r.delete(),
            lambda r: r.sources + r.destinations,
        ],
        qmxcorr.ImplicitRelationship: [
            lambda r: r.destination_of(chosen.choice(held)),
            lambda r: r.delete(),
        ],
    }
    for turn in range(1500):
        obj = chosen.choice(held)
        try:
            if turn % 97 == 96:
                chosen.choice([db.flush, db.commit])()
            elif turn % 700 == 699:
                db.close()
                with pytest.raises(qmxcorr.ClosedError):
                    obj.properties["p"]
                db = qmxcorr.open(path, "w")
                held = [db.top]
                continue
            obj.properties["p"] = turn
            chosen.choice(operations[type(obj)])(obj)
        except expected:
            pass
        if not obj.valid:
            with pytest.raises(qmxcorr.DeletedError):
                obj.properties["p"]
            held.remove(obj)
    assert db.validate()
    db.close()
