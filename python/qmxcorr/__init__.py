"""Python bindings of the qmxcorr correlation database.

A database is a tree of containers holding named items, explicit relationships
between items (what was derived from what), implicit relationships between whole
containers, and typed properties on every object, committed to one file::

    import qmxcorr

    with qmxcorr.open("flow.cpd", "w") as db:
        rtl = db.top.create_container("rtl")
        syn = db.top.create_container("syn")
        db.relate(rtl.create_item("a"), syn.create_item("g1"))
        db.commit()

    with qmxcorr.open("flow.cpd") as db:
        print(db.source_paths("/syn/g1"))          # ['/rtl/a']

Objects hold stable references: using one after its database was closed raises
ClosedError, after it was deleted DeletedError; errors of the library are
subclasses of Error named as in the C++ library.
"""
from collections.abc import Iterator, MutableMapping
from typing import Any, Optional, Union

from ._core import (BadExpression, CannotDeleteTopContainer, CannotReadDatabase,
                    CannotWriteDatabase, ClosedError, Container, Database, DatabaseIsReadonly,
                    DeletedError, DuplicateObjectFound, Error, ImplicitRelationship,
                    IncorrectPropertyAccessor, IncorrectPropertyType, InvalidDatabaseFormat,
                    InvalidDirection, InvalidDstItem, InvalidRequest, InvalidSrcItem, Item,
                    ItemList, Object, PropertyDoesNotExist, Relationship, SrcAndDstIdentical,
                    open)

__all__ = [
    "open", "to_networkx", "Database", "Object", "Container", "Item", "Relationship",
    "ImplicitRelationship", "ItemList", "Properties", "Error", "ClosedError", "DeletedError",
    "BadExpression", "CannotDeleteTopContainer", "CannotReadDatabase", "CannotWriteDatabase",
    "DatabaseIsReadonly", "DuplicateObjectFound", "IncorrectPropertyAccessor",
    "IncorrectPropertyType", "InvalidDatabaseFormat", "InvalidDirection", "InvalidDstItem",
    "InvalidRequest", "InvalidSrcItem", "PropertyDoesNotExist", "SrcAndDstIdentical",
]


class Properties(MutableMapping[str, Union[int, str]]):
    """The properties of one object, a mutable mapping of names to int (32-bit) or str.

    Reading, writing and deleting pass the mapping's accessor (None for ``obj.properties``);
    a restricted name needs its accessor code, so reach it through
    ``obj.properties.with_accessor(code)``, or IncorrectPropertyAccessor is raised. Iterating
    and ``items()`` list every property, restricted ones included, as the library does.
    """

    __slots__ = ("_object", "_accessor")

    def __init__(self, obj: Object, accessor: Optional[str] = None) -> None:
        self._object = obj
        self._accessor = accessor

    def with_accessor(self, accessor: Optional[str]) -> "Properties":
        """The same properties, read and written with ``accessor``."""
        return Properties(self._object, accessor)

    def __getitem__(self, name: Union[str, bytes]) -> Union[int, str]:
        if not self._object.has_property(name):
            raise KeyError(name)
        return self._object.get_property(name, self._accessor)

    def __setitem__(self, name: Union[str, bytes], value: Union[int, str]) -> None:
        self._object.set_property(name, value, self._accessor)

    def __delitem__(self, name: Union[str, bytes]) -> None:
        if not self._object.has_property(name):
            raise KeyError(name)
        self._object.delete_property(name, self._accessor)

    def __contains__(self, name: object) -> bool:
        return isinstance(name, (str, bytes)) and self._object.has_property(name)

    def __iter__(self) -> Iterator[str]:
        return iter([name for name, _ in self._object._property_items()])

    def __len__(self) -> int:
        return len(self._object._property_items())

    def items(self) -> list[tuple[str, Union[int, str]]]:  # type: ignore[override]
        """(name, value) pairs, in byte order of the names, without accessor tests."""
        return self._object._property_items()

    def __repr__(self) -> str:
        return "Properties(%r)" % dict(self.items())


def _properties(self: Object) -> Properties:
    """The object's properties: a mutable mapping of int (32-bit) and str values."""
    return Properties(self)


def _set_properties(self: Object, values: Any) -> None:
    properties = Properties(self)
    properties.clear()
    properties.update(values)


Object.properties = property(_properties, _set_properties)  # type: ignore[assignment]


def _iterate(self: ItemList) -> Iterator[Item]:
    """The Items, one at a time."""
    return (self[index] for index in range(len(self)))


ItemList.__iter__ = _iterate  # type: ignore[assignment]


def to_networkx(db: Database, root: Union[Container, str, bytes, None] = None,
                depth: Optional[int] = None) -> Any:
    """The items in or beneath ``root`` as a networkx.DiGraph.

    Nodes are the items' absolute names, with attributes ``container`` (its absolute name)
    and ``properties`` (a dict); an edge runs from a source to a destination of an explicit
    relationship whose both ends are in the graph, with ``relationships`` (ids of the
    relationships that give it) and ``properties`` (of the first). ``depth`` limits how many
    levels of containers beneath ``root`` are taken (0: its own items only). The implicit
    relationships of the containers taken are listed in ``graph.graph["implicit"]`` as
    (source, destination, direction, transform). Needs networkx (ImportError without it).
    """
    import networkx  # type: ignore[import]

    nodes, edges, rels, implicit = db._graph(root, depth)
    graph = networkx.DiGraph(implicit=implicit)
    for path, container, properties in nodes:
        graph.add_node(path, container=container, properties=properties)
    for src, dst, rel in edges:
        if graph.has_edge(src, dst):
            graph.edges[src, dst]["relationships"].append(rel)
        else:
            graph.add_edge(src, dst, relationships=[rel], properties=rels[rel])
    return graph


for _name in __all__:
    _value = globals()[_name]
    if isinstance(_value, type) and _value.__module__ == "qmxcorr._core":
        try:
            _value.__module__ = "qmxcorr"
        except (AttributeError, TypeError):
            pass
del _name, _value
