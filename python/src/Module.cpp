// The extension module qmxcorr._core: the classes and functions that the package qmxcorr
// re-exports. Every call takes the database's Guard before it touches the library, and every
// object it hands out is a reference from State.h, never a pointer into a pool.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Names.h"
#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrDataMgr.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "State.h"

namespace qmxpy {

namespace {

using Access = State::Access;
using Guard = State::Guard;
using ContainerPtr = std::shared_ptr<ContainerRef>;
using ItemPtr = std::shared_ptr<ItemRef>;
using RelPtr = std::shared_ptr<RelRef>;
using ImplicitPtr = std::shared_ptr<ImplicitRef>;

// ---------------------------------------------------------------------------------------
// Exceptions

PyObject* g_error = nullptr;
// Python exception type for a State ClosedError. DefineErrors sets it as a subclass of Error, and
// the translator below raises it, so it must be set before any bound call can fail.
PyObject* g_closedError = nullptr;
// Python exception type for a State DeletedError. It is a subclass of Error and is filled in the
// same way as the closed-database type.
PyObject* g_deletedError = nullptr;

// Tests the dynamic type of a library exception. Each instance is stored as a plain function
// pointer in the table below, so the translator can ask "is this error an E?" without one catch
// clause per library class.
template <class E>
bool Is(const Qmx_CorrException::Base& error) {
    return dynamic_cast<const E*>(&error) != nullptr;
}

// One row of the mapping from a library exception class to its Python type: the Python name, the
// test for the C++ class, and the type object, which DefineErrors creates at import.
struct LibraryError {
    // Both the Python class name and the library class name. NewError puts "qmxcorr." in front of
    // it.
    const char* name;
    // Points to an instance of Is<E>. It returns true when the caught exception is, or derives
    // from, E.
    bool (*is)(const Qmx_CorrException::Base&);
    // Null until DefineErrors replaces it with the new Python exception type. After that, the row
    // keeps one reference to that type.
    PyObject* type;
};

namespace ex = Qmx_CorrException;
// The translator scans these rows in order and takes the first whose test matches. If one of these
// library classes derived from another, the base would have to come later here or it would catch
// the subclass first. A library error not listed here becomes a plain Error.
LibraryError g_libraryErrors[] = {
    {"DuplicateObjectFound", &Is<ex::DuplicateObjectFound>, nullptr},
    {"SrcAndDstIdentical", &Is<ex::SrcAndDstIdentical>, nullptr},
    {"InvalidSrcItem", &Is<ex::InvalidSrcItem>, nullptr},
    {"InvalidDstItem", &Is<ex::InvalidDstItem>, nullptr},
    {"IncorrectPropertyAccessor", &Is<ex::IncorrectPropertyAccessor>, nullptr},
    {"IncorrectPropertyType", &Is<ex::IncorrectPropertyType>, nullptr},
    {"PropertyDoesNotExist", &Is<ex::PropertyDoesNotExist>, nullptr},
    {"CannotDeleteTopContainer", &Is<ex::CannotDeleteTopContainer>, nullptr},
    {"CannotReadDatabase", &Is<ex::CannotReadDatabase>, nullptr},
    {"CannotWriteDatabase", &Is<ex::CannotWriteDatabase>, nullptr},
    {"InvalidDatabaseFormat", &Is<ex::InvalidDatabaseFormat>, nullptr},
    {"DatabaseIsReadonly", &Is<ex::DatabaseIsReadonly>, nullptr},
    {"InvalidDirection", &Is<ex::InvalidDirection>, nullptr},
    {"BadExpression", &Is<ex::BadExpression>, nullptr},
    {"InvalidRequest", &Is<ex::InvalidRequest>, nullptr},
};

// Creates an exception class, publishes it on the module under its short name, and returns it. The
// returned type is stored in a global, so it must outlive every call that may raise it.
PyObject* NewError(py::module_& m, const char* name, PyObject* base, const char* doc) {
    // The dotted name makes Python set the class's module to "qmxcorr" and its name to the short
    // name. Tracebacks therefore show qmxcorr.Name and not the extension module's name.
    const std::string full = std::string("qmxcorr.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc, base, nullptr);
    // A failure here leaves the Python error set. error_already_set carries it out, so the import
    // fails with that error.
    if (!type) throw py::error_already_set();
    m.add_object(name, py::handle(type));  // the module keeps one reference; so do we
    Py_INCREF(type);
    return type;
}

// Creates every exception class, then installs the translator. Error has to exist first because
// every other class takes it as its base. The translator must come last, because it reads the
// globals these calls fill.
void DefineErrors(py::module_& m) {
    g_error = NewError(m, "Error", PyExc_Exception,
                       "Base of every error of qmxcorr. The library's errors are subclasses named "
                       "as in the C++ library; str() is the library's text.");
    g_closedError = NewError(m, "ClosedError", g_error, "The object's database is closed.");
    g_deletedError = NewError(m, "DeletedError", g_error,
                              "The object was deleted, or the list was made before a deletion.");
    // One Python subclass of Error per table row. Its docstring names the library class it stands
    // for, so `except qmxcorr.DuplicateObjectFound` works and `except qmxcorr.Error` catches them
    // all.
    for (LibraryError& error : g_libraryErrors) {
        const std::string doc = std::string("The library's Qmx_CorrException::") + error.name + ".";
        error.type = NewError(m, error.name, g_error, doc.c_str());
    }
    // Runs for each C++ exception that leaves a bound call. An exception not matched by any clause
    // below escapes this lambda unchanged, so pybind11's own translation still handles it, for
    // example py::value_error or std::bad_alloc.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // A null exception_ptr rethrows nothing, so no Python error is set.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const ClosedError& e) {
            // The State errors are tested before the library's base class. Each maps to its own
            // Python type, and e.what() becomes the Python message.
            PyErr_SetString(g_closedError, e.what());
        } catch (const DeletedError& e) {
            PyErr_SetString(g_deletedError, e.what());
        } catch (const BusyError& e) {
            // A BusyError has no class of its own on the Python side and is raised as the base
            // Error.
            PyErr_SetString(g_error, e.what());
        } catch (const Qmx_CorrException::Base& e) {
            // Linear scan of the table. For example, a thrown DuplicateObjectFound matches the
            // first row and is raised as qmxcorr.DuplicateObjectFound with the library's text.
            for (const LibraryError& error : g_libraryErrors) {
                if (error.is(e)) {
                    PyErr_SetString(error.type, e.what());
                    return;
                }
            }
            // A library exception that no row recognises still stays inside the qmxcorr hierarchy,
            // as the base Error.
            PyErr_SetString(g_error, e.what());
        } catch (const Vesk::Exception& e) {
            // Errors of the Vesk portability layer, such as a failed file operation, also surface
            // as the base Error.
            PyErr_SetString(g_error, e.what());
        }
    });
}

// ---------------------------------------------------------------------------------------
// Arguments

unsigned RelMode(const std::string& relationships) {
    // The position of each word is the mode number passed to the library's Delete, DeleteItems and
    // DeleteContainers. For example, "keep" gives 0 and "sourceless" gives 2, so the order of this
    // array carries meaning.
    static const char* const kModes[] = {"keep", "emptied", "sourceless", "destinationless"};
    // An exact, case-sensitive comparison. "Keep" matches nothing and falls through to the
    // ValueError.
    for (unsigned mode = 0; mode < 4; ++mode)
        if (relationships == kModes[mode]) return mode;
    // Raised before any Guard is taken, so a misspelt mode leaves the database untouched.
    throw py::value_error(
        "relationships must be 'keep', 'emptied', 'sourceless' or "
        "'destinationless', not '" +
        relationships + "'");
}

// Maps the Python word to the library enum. Anything else, including an empty string, is a
// ValueError raised before the database is touched.
Qmx_CorrImplicitRelationship::DIRECTION Direction(const std::string& direction) {
    if (direction == "forward") return Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST;
    if (direction == "backward") return Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC;
    if (direction == "both") return Qmx_CorrImplicitRelationship::DIR_BOTH;
    throw py::value_error("direction must be 'forward', 'backward' or 'both', not '" + direction +
                          "'");
}

// The inverse of Direction for reporting. Any value other than the two one-way directions reads as
// "both".
const char* DirectionName(Qmx_CorrImplicitRelationship::DIRECTION direction) {
    switch (direction) {
        case Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST:
            return "forward";
        case Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC:
            return "backward";
        default:
            return "both";
    }
}

// Compares State addresses. A reference from another open database would otherwise hand this
// database's manager an object from a different graph.
void SameDatabase(const ObjectRef& ref, const State& state) {
    if (&ref.GetState() != &state) throw py::value_error("the object belongs to another database");
}

// An item given as an Item or an absolute name. REQUIRES: a Guard.
Qmx_CorrManagedItem* ItemArg(State& state, py::handle value, PathResolver& resolver) {
    // A str or bytes is taken as an absolute name. The resolver fills `why` with the reason for a
    // miss, such as no such item or a container there, and that reason becomes the KeyError text.
    if (IsName(value)) {
        std::string why;
        Qmx_CorrManagedItem* item = resolver.Item(NameFrom(value, "item"), &why);
        if (!item) throw py::key_error(why);
        return item;
    }
    // The type is tested before the cast, so a wrong argument gives this TypeError and not
    // pybind11's cast error.
    if (!py::isinstance<ItemRef>(value)) throw py::type_error("expected an Item, str or bytes");
    // Borrows the ItemRef held in the Python object. It stays alive as long as the caller's handle
    // does.
    auto& ref = value.cast<ItemRef&>();
    SameDatabase(ref, state);
    // Only after the database check is the reference turned into the library pointer.
    return ref.Get();
}

// A container given as a Container or an absolute name; null for None. REQUIRES: a Guard.
Qmx_CorrManagedContainer* ContainerArg(State& state, py::handle value, PathResolver& resolver) {
    // None stands for "no container". Each caller decides what that means: the top container for
    // searches and graphs, an error for relate_implicit.
    if (value.is_none()) return nullptr;
    if (IsName(value)) {
        const std::string path = NameFrom(value, "container");
        Qmx_CorrManagedContainer* container = resolver.Container(path);
        // A missing container is a KeyError that quotes the name exactly as given.
        if (!container) throw py::key_error("no such container: " + path);
        return container;
    }
    if (!py::isinstance<ContainerRef>(value))
        throw py::type_error("expected a Container, str or bytes");
    auto& ref = value.cast<ContainerRef&>();
    SameDatabase(ref, state);
    return ref.Get();
}

// One item-like or an iterable of them.
std::vector<py::object> ItemLikes(py::handle value) {
    // None yields an empty vector, which lets one side of relate be empty.
    std::vector<py::object> result;
    if (value.is_none()) return result;
    // A single name or Item is wrapped as one element. Without this, a str would be iterated
    // character by character, and each character would be treated as a name.
    if (IsName(value) || py::isinstance<ItemRef>(value)) {
        result.push_back(py::reinterpret_borrow<py::object>(value));
        return result;
    }
    // Any other object is iterated, and each element is kept as an owned reference so it outlives
    // the iteration. A non-iterable raises TypeError here. The elements are only checked later, by
    // ItemArg under the Guard.
    for (py::handle element : value) result.push_back(py::reinterpret_borrow<py::object>(element));
    return result;
}

// Converts an iterable of names to strings before the Guard is taken.
std::vector<std::string> Names(py::handle names, const char* what) {
    std::vector<std::string> result;
    // A lone name is refused. Iterating a str "ab" would otherwise create the items "a" and "b".
    if (IsName(names)) throw py::type_error("names must be an iterable of names, not one name");
    // Reserves only when the length is known up front; a generator has no __len__.
    if (PyObject_HasAttrString(names.ptr(), "__len__")) result.reserve(py::len(names));
    // Each element must convert by NameFrom. A bad element stops the whole call before any item is
    // created.
    for (py::handle name : names) result.push_back(NameFrom(name, what));
    return result;
}

// ---------------------------------------------------------------------------------------
// Results

py::object Wrap(State& state, Qmx_CorrItem* item) {
    // A null library pointer becomes None. This is how get_item, parent and the counterpart
    // lookups report "nothing".
    if (!item) return py::none();
    // RefOf returns the State's reference for this object, so the same library object yields the
    // same Python-visible reference.
    return py::cast(state.RefOf(static_cast<Qmx_CorrManagedItem*>(item)));
}

// The container counterpart of the Wrap above: None for null, otherwise the State's reference.
py::object Wrap(State& state, Qmx_CorrContainer* container) {
    if (!container) return py::none();
    return py::cast(state.RefOf(static_cast<Qmx_CorrManagedContainer*>(container)));
}

// Lists are copied first: making Python objects may run a finalizer that reads the database.
template <class List>
py::list WrapItems(State& state, const List& list) {
    // The pointers are copied into a vector of the list's element type. The loop then iterates
    // this copy, whatever Wrap's Python calls do to the library's list.
    const std::vector<typename List::value_type> items(list.begin(), list.end());
    py::list result;
    // Each element is seen as the base item type and handed to the item overload of Wrap. The
    // const is cast away only because Wrap takes a non-const pointer.
    for (auto* item : items) {
        const Qmx_CorrItem* base = item;
        result.append(Wrap(state, const_cast<Qmx_CorrItem*>(base)));
    }
    return result;
}

// Turns a list of explicit relationships into their references, in the list's order.
template <class List>
py::list WrapRels(State& state, const List& rels) {
    // Unlike WrapItems, this one iterates the library's list directly.
    py::list result;
    for (auto* rel : rels) {
        result.append(py::cast(state.RefOf(static_cast<Qmx_CorrManagedExplicitRelationship*>(
            const_cast<Qmx_CorrExplicitRelationship*>(rel)))));
    }
    return result;
}

// The vector is taken by value, so the loop walks a copy made at the call.
py::list WrapImplicits(State& state, std::vector<Qmx_CorrImplicitRelationship*> rels) {
    py::list result;
    for (auto* rel : rels)
        result.append(
            py::cast(state.RefOf(static_cast<Qmx_CorrManagedImplicitRelationship*>(rel))));
    return result;
}

// Converts a stored property. String values go through NameTo; every other stored type is read as
// a 32-bit int.
py::object PropertyValue(const Qmx_CorrPropertyValue& value) {
    if (value.GetType() == Qmx_CorrPropertyValue::kString) return NameTo(value.GetString());
    return py::int_(value.GetINT32());
}

// ---------------------------------------------------------------------------------------
// ItemList: handles of items made in bulk, turned into Items only when asked for one.

class ItemList {
public:
    // The deletion counter is recorded at construction. Handles() compares against it later to
    // tell whether any deletion has happened since.
    ItemList(std::shared_ptr<State> state, std::vector<unsigned> handles)
        : m_state(std::move(state)),
          m_handles(std::move(handles)),
          m_deletions(m_state->Deletions()) {}
    // Reads only the local vector, so no Guard is needed for len().
    std::size_t Size() const { return m_handles.size(); }
    // REQUIRES: a Guard. A deletion may have freed a handle for a new object to take.
    const std::vector<unsigned>& Handles() const {
        // Any deletion anywhere in the database invalidates the list, even of an unrelated item.
        // For example, a list made when the counter was 5 raises as soon as the counter reads 6.
        if (m_state->Deletions() != m_deletions)
            throw DeletedError("objects of the database were deleted after this list was made");
        return m_handles;
    }
    // The owning database. ResolveList compares its address with the caller's to reject a list
    // from another database.
    State& GetState() const { return *m_state; }

private:
    // A shared owner, so the State lives at least as long as any ItemList made from it.
    std::shared_ptr<State> m_state;
    // One handle per created or found item, in the order the names were given.
    std::vector<unsigned> m_handles;
    // The value of State::Deletions() when the list was made.
    std::uint64_t m_deletions;
};

// ---------------------------------------------------------------------------------------
// Searches

enum class Search { kSourcesBeneath, kSourcesIn, kImmediate, kDerivedBeneath };

// The outcome of argument resolution: what to search from, where to search, and which of the four
// searches to run.
struct SearchArgs {
    // The start item, resolved from an Item or an absolute name.
    Qmx_CorrManagedItem* item;
    // The scope of the search. It is never null after ResolveSearch, because the top container is
    // the default.
    Qmx_CorrManagedContainer* container;
    // Selects the library algorithm in RunSearch.
    Search kind;
};

// Must run under the caller's Guard: both ItemArg and ContainerArg read the database through the
// resolver.
SearchArgs ResolveSearch(State& state, py::handle item, py::handle beneath, py::handle within,
                         bool immediate, bool derived) {
    // One resolver serves the item and the container lookups of this call.
    PathResolver resolver(state.Mgr());
    // The item is resolved first, so a bad item is reported before a bad scope. The default search
    // looks for sources beneath the scope.
    SearchArgs args{ItemArg(state, item, resolver), nullptr, Search::kSourcesBeneath};
    // Each flag counts as 0 or 1. For example, passing both beneath and immediate=True gives 2 and
    // is rejected.
    const int given = !beneath.is_none() + !within.is_none() + immediate;
    if (given > 1) throw py::value_error("give at most one of beneath, within and immediate");
    // derived takes precedence over the other flags. Its callers always pass within=None and
    // immediate=false.
    if (derived) {
        args.kind = Search::kDerivedBeneath;
    } else if (immediate) {
        args.kind = Search::kImmediate;
    } else if (!within.is_none()) {
        args.kind = Search::kSourcesIn;
    }
    // within wins when it is given, otherwise beneath. For an immediate search both are None, so
    // the scope falls back to the top container, which GetImmediateSources does not take.
    py::handle where = within.is_none() ? beneath : within;
    args.container = ContainerArg(state, where, resolver);
    // With no scope given, the whole tree, starting from the top container, is searched.
    if (!args.container)
        args.container = static_cast<Qmx_CorrManagedContainer*>(state.Mgr().GetTopContainer());
    return args;
}

// Runs the chosen library search and returns raw item pointers. The caller's Guard must still be
// held when they are wrapped.
std::vector<Qmx_CorrItem*> RunSearch(const SearchArgs& args) {
    // The GIL is released for the possibly long search. Other Python threads can then run, but the
    // State Guard held by the caller keeps them out of this database.
    py::gil_scoped_release release;
    switch (args.kind) {
        case Search::kSourcesIn:
            return Qmx_CorrAlgo::FindSourcesInContainer(args.item, args.container);
        case Search::kImmediate:
            return Qmx_CorrAlgo::GetImmediateSources(args.item);
        case Search::kDerivedBeneath:
            return Qmx_CorrAlgo::FindDerivedBeneathContainer(args.item, args.container);
        default:
            return Qmx_CorrAlgo::FindSourcesBeneathContainer(args.item, args.container);
    }
}

// Resolves the arguments and runs the search under one Guard, so the resolved pointers cannot be
// invalidated between the two steps.
py::list SearchItems(State& state, py::handle item, py::handle beneath, py::handle within,
                     bool immediate, bool derived) {
    Guard guard(state, Access::kChange);  // may create items through implicit relationships
    // The resolution happens inside the Guard, because ItemArg and ContainerArg read the database.
    const auto found = RunSearch(ResolveSearch(state, item, beneath, within, immediate, derived));
    return WrapItems(state, found);
}

// Same search as SearchItems, but it returns absolute names and creates no Item references.
py::list SearchPaths(State& state, py::handle item, py::handle beneath, py::handle within,
                     bool immediate, bool derived) {
    Guard guard(state, Access::kChange);
    const auto found = RunSearch(ResolveSearch(state, item, beneath, within, immediate, derived));
    // The list is built at its final size and filled by index, since the count is known.
    py::list result(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) result[i] = NameTo(found[i]->GetAbsoluteName());
    return result;
}

// ---------------------------------------------------------------------------------------
// Database

void CloseState(State& state) {
    // An early return for the common second close, without waiting for the Guard.
    if (!state.IsOpen()) return;
    try {
        // Taking the Guard can throw ClosedError when the database was closed while this thread
        // waited for it.
        Guard guard(state, Access::kChange);
        // Close runs while the Guard is held, so no other thread is using the database at that
        // moment.
        state.Close();
    } catch (const ClosedError&) {
        return;  // another thread closed it while this one waited
    }
    // Raises any error left pending by a callback run during Close. This happens after the Guard
    // is released, so the database is no longer held while the error travels up.
    state.RaisePending();
}

// Makes one explicit relationship from any number of sources and destinations. It requires the
// Guard and non-null items.
Qmx_CorrExplicitRelationship* Relate(State& state, const std::vector<Qmx_CorrManagedItem*>& srcs,
                                     const std::vector<Qmx_CorrManagedItem*>& dsts) {
    // Both sides empty is refused before the library is called, so no empty relationship is ever
    // made here.
    if (srcs.empty() && dsts.empty())
        throw py::value_error("a relationship needs a source or a destination");
    // The library creates the relationship with the first source and the first destination, or
    // null for an empty side. The remaining ones are added one at a time below.
    Qmx_CorrExplicitRelationship* rel = state.Mgr().CreateExplicitRelationship(
        srcs.empty() ? nullptr : srcs[0], dsts.empty() ? nullptr : dsts[0]);
    try {
        // Additional ends start at index 1, because index 0 was given at creation. AddSrcItem may
        // refuse an item, for example with SrcAndDstIdentical.
        for (std::size_t i = 1; i < srcs.size(); ++i) rel->AddSrcItem(srcs[i]);
        for (std::size_t i = 1; i < dsts.size(); ++i) rel->AddDstItem(dsts[i]);
    } catch (...) {
        // A refused end must not leave a half-made relationship behind.
        rel->Delete();
        // The original exception is rethrown after the partial relationship is removed, so Python
        // sees the library's error type.
        throw;
    }
    return rel;
}

// Implements Database.relate. Python iteration of the arguments happens first, and the library
// work happens under one change Guard.
py::object RelateItems(State& state, py::handle sources, py::handle destinations) {
    // Iterating a generator can run arbitrary Python code, so both sides are collected before the
    // Guard is taken.
    const std::vector<py::object> srcArgs = ItemLikes(sources);
    const std::vector<py::object> dstArgs = ItemLikes(destinations);
    Guard guard(state, Access::kChange);
    PathResolver resolver(state.Mgr());
    std::vector<Qmx_CorrManagedItem*> srcs, dsts;
    // Every source and destination is resolved before Relate creates anything, so an unknown name
    // leaves nothing behind.
    for (const py::object& arg : srcArgs) srcs.push_back(ItemArg(state, arg, resolver));
    for (const py::object& arg : dstArgs) dsts.push_back(ItemArg(state, arg, resolver));
    return py::cast(
        state.RefOf(static_cast<Qmx_CorrManagedExplicitRelationship*>(Relate(state, srcs, dsts))));
}

// One end of relate_many before the Guard: an Item's reference or a name.
struct End {
    // Set when the end was given as an Item. The shared pointer keeps that reference alive until
    // ResolveEnds runs.
    ItemPtr ref;
    // Set when the end was given as an absolute name. It is empty and unused when ref is set.
    std::string name;
};

// Classifies one end without touching the database, so it can run before the Guard.
End EndOf(py::handle value) {
    // Names are converted immediately, so a wrong type fails while collecting and not halfway
    // through creation.
    if (IsName(value)) return End{nullptr, NameFrom(value, "item")};
    if (!py::isinstance<ItemRef>(value)) throw py::type_error("expected an Item, str or bytes");
    // Casting to ItemPtr takes shared ownership of the Python object's reference.
    return End{value.cast<ItemPtr>(), std::string()};
}

// Turns collected ends into library items under the caller's Guard, in order. The first failure
// raises and nothing is made.
std::vector<Qmx_CorrManagedItem*> ResolveEnds(State& state, const std::vector<End>& ends,
                                              PathResolver& resolver) {
    std::vector<Qmx_CorrManagedItem*> items;
    items.reserve(ends.size());
    // One buffer is reused for every miss; only the failing lookup's message is thrown.
    std::string why;
    for (const End& end : ends) {
        // An Item end only needs the database check; a name end goes through the resolver.
        if (end.ref) {
            SameDatabase(*end.ref, state);
            items.push_back(end.ref->Get());
            continue;
        }
        Qmx_CorrManagedItem* item = resolver.Item(end.name, &why);
        if (!item) throw py::key_error(why);
        items.push_back(item);
    }
    return items;
}

// Converts an ItemList's handles to items. This is how relate_many accepts a list made by
// create_items without turning each entry into an Item.
std::vector<Qmx_CorrManagedItem*> ResolveList(State& state, const ItemList& list) {
    // Handles are meaningful only in the database that issued them.
    if (&list.GetState() != &state) throw py::value_error("the list belongs to another database");
    std::vector<Qmx_CorrManagedItem*> items;
    // Throws DeletedError when any deletion happened after the list was made, since a freed handle
    // may now name another item.
    const std::vector<unsigned>& handles = list.Handles();
    items.reserve(handles.size());
    for (unsigned handle : handles) {
        // A handle that maps to no item raises DeletedError, and nothing is related.
        Qmx_CorrManagedItem* item = state.Data().GetItemPtr(handle);
        if (!item) throw DeletedError("an item of the list was deleted");
        items.push_back(item);
    }
    return items;
}

// Every end is resolved and every pair checked before the first relationship is made.
std::size_t RelateMany(State& state, const std::vector<Qmx_CorrManagedItem*>& srcs,
                       const std::vector<Qmx_CorrManagedItem*>& dsts) {
    // The two vectors are expected to have equal length. RelateManyPairs builds them pair by pair,
    // and RelateManyLists checks the lengths before calling this.
    for (std::size_t i = 0; i < srcs.size(); ++i) {
        // Comparing pointers finds a pair whose source is its own destination. It is raised as the
        // library's own exception type, so Python sees SrcAndDstIdentical, as with relate.
        if (srcs[i] == dsts[i]) {
            throw ex::SrcAndDstIdentical("Quillmark", "python/Module", "1", __LINE__);
        }
    }
    Qmx_CorrMgr& mgr = state.Mgr();
    // Only after every pair passed does creation start. Each relationship has exactly one source
    // and one destination.
    for (std::size_t i = 0; i < srcs.size(); ++i) mgr.CreateExplicitRelationship(srcs[i], dsts[i]);
    // Returns the number of relationships made, which equals the number of pairs.
    return srcs.size();
}

// relate_many(pairs): every pair is collected and classified before the Guard, then resolved and
// created under it.
std::size_t RelateManyPairs(State& state, py::handle pairs) {
    std::vector<End> srcEnds, dstEnds;
    for (py::handle pair : pairs) {
        // Any iterable pair is turned into a tuple, so a list [src, dst] works too. A non-iterable
        // pair raises TypeError.
        py::tuple both = py::tuple(py::reinterpret_borrow<py::object>(pair));
        // For example, a triple (a, b, c) is refused before anything is resolved.
        if (both.size() != 2)
            throw py::value_error("each pair must hold a source and a destination");
        srcEnds.push_back(EndOf(both[0]));
        dstEnds.push_back(EndOf(both[1]));
    }
    // The Guard is taken only after all Python iteration is done.
    Guard guard(state, Access::kChange);
    PathResolver resolver(state.Mgr());
    const auto srcs = ResolveEnds(state, srcEnds, resolver);
    const auto dsts = ResolveEnds(state, dstEnds, resolver);
    return RelateMany(state, srcs, dsts);
}

// relate_many(sources, destinations): each side may be an ItemList or a sequence of Items and
// names.
std::size_t RelateManyLists(State& state, py::handle sources, py::handle destinations) {
    // Collects one side's ends. It iterates Python objects, so it runs before the Guard.
    auto endsOf = [](py::handle sequence) {
        std::vector<End> ends;
        for (py::handle value : sequence) ends.push_back(EndOf(value));
        return ends;
    };
    // An ItemList is not iterated here. Its handles are resolved under the Guard by ResolveList,
    // which also detects deletions since it was made.
    const bool srcList = py::isinstance<ItemList>(sources);
    const bool dstList = py::isinstance<ItemList>(destinations);
    std::vector<End> srcEnds, dstEnds;
    if (!srcList) srcEnds = endsOf(sources);
    if (!dstList) dstEnds = endsOf(destinations);
    Guard guard(state, Access::kChange);
    PathResolver resolver(state.Mgr());
    // Each side is resolved by its own method, but both are resolved before the length check and
    // before anything is created.
    const auto srcs = srcList ? ResolveList(state, sources.cast<ItemList&>())
                              : ResolveEnds(state, srcEnds, resolver);
    const auto dsts = dstList ? ResolveList(state, destinations.cast<ItemList&>())
                              : ResolveEnds(state, dstEnds, resolver);
    // For example, three sources against two destinations raises ValueError, and no relationship
    // is made.
    if (srcs.size() != dsts.size())
        throw py::value_error("sources and destinations differ in length");
    return RelateMany(state, srcs, dsts);
}

// Implements Database.relate_implicit. The arguments are validated first, then both containers are
// resolved and the relationship is created under one change Guard.
py::object RelateImplicit(State& state, py::handle src, py::handle dst,
                          const std::string& direction, bool create, py::handle transform) {
    // A bad direction word fails before the Guard is taken.
    const auto dir = Direction(direction);
    std::string expression, format;
    // transform is None, or a pair of names whose C strings are passed on to the library.
    const bool transformed = !transform.is_none();
    if (transformed) {
        // Any two-element iterable is accepted as the pair, as for relate_many.
        py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(transform));
        if (pair.size() != 2) throw py::value_error("transform must be (expression, format)");
        expression = NameFrom(pair[0], "expression");
        format = NameFrom(pair[1], "format");
    }
    Guard guard(state, Access::kChange);
    PathResolver resolver(state.Mgr());
    // Passing None gives a null container, which is refused just below.
    Qmx_CorrManagedContainer* source = ContainerArg(state, src, resolver);
    Qmx_CorrManagedContainer* destination = ContainerArg(state, dst, resolver);
    // Both ends are required. A None or a missing container name fails before the library is
    // called.
    if (!source || !destination) throw py::value_error("both containers are needed");
    // The transformed overload is chosen only when transform was given. The c_str pointers are
    // valid for the duration of the call because the strings live until the end of the function.
    Qmx_CorrImplicitRelationship* rel =
        transformed ? state.Mgr().CreateImplicitRelationship(source, destination, create, dir,
                                                             expression.c_str(), format.c_str())
                    : state.Mgr().CreateImplicitRelationship(source, destination, create, dir);
    return py::cast(state.RefOf(static_cast<Qmx_CorrManagedImplicitRelationship*>(rel)));
}

// What to_networkx draws: the items in or beneath `root` down to `depth` levels of containers,
// with their properties, and the explicit relationships between them.
py::tuple GraphRecords(State& state, py::handle root, py::handle depthArg) {
    // A read Guard is enough: the walk only reads, and every record is plain Python data.
    Guard guard(state, Access::kRead);
    PathResolver resolver(state.Mgr());
    Qmx_CorrManagedContainer* top = ContainerArg(state, root, resolver);
    // With no root, the whole tree is drawn, starting from the top container.
    if (!top) top = static_cast<Qmx_CorrManagedContainer*>(state.Mgr().GetTopContainer());
    // -1 means unlimited depth. A given depth limits how many container levels below the root are
    // visited.
    const long depth = depthArg.is_none() ? -1 : depthArg.cast<long>();
    // Copies an object's properties into a dict, converting each value as PropertyValue does.
    auto props = [](const Qmx_CorrObject& object) {
        py::dict result;
        for (const auto& entry : object.GetProperties())
            result[NameTo(entry.first)] = PropertyValue(entry.second);
        return result;
    };
    // Membership test for edge ends. An edge is kept only when its destination was also visited.
    std::unordered_set<const Qmx_CorrItem*> chosen;
    // Visit order. Edges are later generated from these items, in this order.
    std::vector<const Qmx_CorrItem*> order;
    py::list nodes, edges, implicit;
    // An explicit stack of (container, level), starting with the root at level 0. It replaces
    // recursion, so deep trees do not grow the C++ stack.
    std::vector<std::pair<const Qmx_CorrContainer*, long>> pending{{top, 0}};
    while (!pending.empty()) {
        // Popping from the back makes the walk depth first.
        auto [container, level] = pending.back();
        pending.pop_back();
        const py::str containerPath = NameTo(container->GetAbsoluteName());
        // Every item of the visited container becomes one node: (absolute name, container path,
        // properties).
        for (const Qmx_CorrItem* item : container->GetItems()) {
            chosen.insert(item);
            order.push_back(item);
            nodes.append(
                py::make_tuple(NameTo(item->GetAbsoluteName()), containerPath, props(*item)));
        }
        // Implicit relationships are recorded by their source container. One is drawn when its
        // source is visited, even if its destination lies outside the walked tree.
        for (const Qmx_CorrImplicitRelationship* rel : container->GetOutgoingRelationships()) {
            py::object transform = py::none();
            if (rel->GetSrcExpression())
                transform =
                    py::make_tuple(NameTo(rel->GetSrcExpression()), NameTo(rel->GetDstFormat()));
            implicit.append(py::make_tuple(containerPath,
                                           NameTo(rel->GetDstContainer()->GetAbsoluteName()),
                                           DirectionName(rel->GetDirection()), transform));
        }
        // The level check comes after the container's own items were recorded. For example, depth
        // 0 gives only the root's items, and depth 1 adds its children's items but goes no deeper.
        if (depth >= 0 && level >= depth) continue;
        const auto& children = container->GetContainers();
        // The children are pushed in reverse, so they are popped, and thus visited, in the order
        // the library lists them.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.emplace_back(*it, level + 1);
    }
    // Relationship properties keyed by the relationship's handle, which also appears as the third
    // field of each edge.
    py::dict rels;
    for (const Qmx_CorrItem* item : order) {
        for (const Qmx_CorrExplicitRelationship* rel : item->GetOutgoingRelationships()) {
            // The relationship's handle is used as its id. Edges of a relationship with several
            // sources or destinations share it.
            const unsigned id = state.Data().GetManagedExpRelMgr()->GetHandle(
                static_cast<const Qmx_CorrManagedExplicitRelationship*>(rel));
            bool any = false;
            for (const Qmx_CorrItem* dst : rel->GetDstItems()) {
                // A destination outside the walked part is skipped, so no edge points to a node
                // that is not in the records.
                if (!chosen.count(dst)) continue;
                any = true;
                edges.append(py::make_tuple(NameTo(item->GetAbsoluteName()),
                                            NameTo(dst->GetAbsoluteName()), id));
            }
            // Properties are stored only for relationships with at least one drawn edge. Another
            // source of the same relationship rewrites the same entry with the same values.
            if (any) rels[py::int_(id)] = props(*rel);
        }
    }
    return py::make_tuple(nodes, edges, rels, implicit);
}

// ---------------------------------------------------------------------------------------
// Objects

py::object GetProperty(ObjectRef& ref, py::handle name, const char* accessor) {
    // The key is converted before the Guard, so a wrong type fails without waiting.
    const std::string key = NameFrom(name, "property name");
    Guard guard(ref.GetState(), Access::kRead);
    // Object() yields the library object behind the reference.
    const Qmx_CorrObject* object = ref.Object();
    // The accessor is tested by the typed getters; which one is asked follows the stored type.
    const auto& map = object->GetProperties();
    // The stored type is looked up first, to pick the typed getter that will not reject the value.
    auto it = map.find(key);
    // A string value goes to the string getter. An absent name or an int goes to the INT32 getter,
    // which also tests the accessor and reports absence.
    if (it != map.end() && it->second.GetType() == Qmx_CorrPropertyValue::kString)
        return NameTo(object->GetProperty_String(key, accessor));
    return py::int_(object->GetProperty_INT32(key, accessor));
}

void SetProperty(ObjectRef& ref, py::handle name, py::handle value, const char* accessor) {
    const std::string key = NameFrom(name, "property name");
    // bool is a subclass of int in Python, so it must be refused before the int check or True
    // would be stored as 1.
    if (PyBool_Check(value.ptr()))
        throw py::type_error("a property is an int or a str, not a bool");
    if (PyLong_Check(value.ptr())) {
        // overflow is set when the value does not fit a long long. The range test below catches
        // values that fit 64 bits but not 32.
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // For example, 2**31 (2147483648) fails, while -2**31 fits.
        if (overflow != 0 || number < INT32_MIN || number > INT32_MAX)
            throw py::value_error("an int property must fit in 32 bits");
        // The Guard is taken only after validation, so a bad value never waits for the database.
        Guard guard(ref.GetState(), Access::kChange);
        ref.Object()->SetProperty_INT32(key, static_cast<int>(number), accessor);
        return;
    }
    // Only ints and names (str or bytes, as NameFrom accepts) are property values. float, None and
    // other types raise TypeError here.
    if (!IsName(value)) throw py::type_error("a property is an int or a str");
    const std::string text = NameFrom(value, "property value");
    // Setting a string replaces the property even if it held an int, as the set_property docstring
    // says.
    Guard guard(ref.GetState(), Access::kChange);
    ref.Object()->SetProperty_String(key, text, accessor);
}

// Removing an absent property is left to the library, which, per the docstring, does nothing.
void DeleteProperty(ObjectRef& ref, py::handle name, const char* accessor) {
    const std::string key = NameFrom(name, "property name");
    Guard guard(ref.GetState(), Access::kChange);
    ref.Object()->DestroyProperty(key, accessor);
}

// Binds the common base class. Every method takes the owning database's Guard before it touches
// the library object.
void DefineObject(py::module_& m) {
    py::class_<ObjectRef, std::shared_ptr<ObjectRef>>(m, "Object", R"(
The common base of Container, Item, Relationship and ImplicitRelationship.

Every object carries typed properties (``obj.properties``, a mutable mapping of
``int`` (32-bit) and ``str`` values). A Python object names its database object
by a stable reference: after the database is closed it raises ClosedError, after
the object was deleted DeletedError.)")
        .def_property_readonly(
            "valid", [](ObjectRef& ref) { return ref.GetState().IsOpen() && ref.Alive(); },
            "False once the object was deleted or its database closed.")
        .def_property_readonly(
            "database", [](ObjectRef& ref) { return ref.SharedState(); },
            "The Database the object belongs to.")
        .def(
            "has_property",
            [](ObjectRef& ref, py::handle name) {
                // Key conversion happens before the Guard, as in every property method.
                const std::string key = NameFrom(name, "property name");
                Guard guard(ref.GetState(), Access::kRead);
                return ref.Object()->HasProperty(key);
            },
            py::arg("name"), "Whether the property exists (no accessor is tested).")
        .def(
            "get_property",
            [](ObjectRef& ref, py::handle name, std::optional<std::string> accessor) {
                // None maps to a null accessor, meaning no accessor is given.
                return GetProperty(ref, name, accessor ? accessor->c_str() : nullptr);
            },
            py::arg("name"), py::arg("accessor") = py::none(),
            "The property's value. Raises PropertyDoesNotExist when absent, and\n"
            "IncorrectPropertyAccessor when ``accessor`` does not fit the name: a\n"
            "restricted name needs its accessor code, any other name none.")
        .def(
            "set_property",
            [](ObjectRef& ref, py::handle name, py::handle value,
               std::optional<std::string> accessor) {
                // The accessor is passed on as given. SetProperty applies it to whichever typed
                // setter the value picks.
                SetProperty(ref, name, value, accessor ? accessor->c_str() : nullptr);
            },
            py::arg("name"), py::arg("value"), py::arg("accessor") = py::none(),
            "Creates or replaces a property: an int (32-bit) or a str; a value of the\n"
            "other type changes its type. ``accessor`` as for get_property.")
        .def(
            "delete_property",
            [](ObjectRef& ref, py::handle name, std::optional<std::string> accessor) {
                // Same accessor convention as get_property and set_property.
                DeleteProperty(ref, name, accessor ? accessor->c_str() : nullptr);
            },
            py::arg("name"), py::arg("accessor") = py::none(),
            "Removes a property; removing an absent one does nothing.")
        .def(
            "_property_items",
            [](ObjectRef& ref) {
                // A read Guard covers the whole copy, so the pairs come from one state of the
                // object.
                Guard guard(ref.GetState(), Access::kRead);
                py::list result;
                for (const auto& entry : ref.Object()->GetProperties())
                    result.append(py::make_tuple(NameTo(entry.first), PropertyValue(entry.second)));
                return result;
            },
            "(name, value) pairs in byte order of the names, without accessor tests.");
}

// Wraps a getter so that it runs under a read Guard. The getter receives the State and the library
// item, never the reference, so it cannot skip the Guard.
template <class Get>
auto ItemAttribute(Get get) {
    // The getter is captured by value, so the returned lambda owns it after ItemAttribute returns.
    return [get](ItemRef& ref) {
        Guard guard(ref.GetState(), Access::kRead);
        // ref.Get() is evaluated inside the Guard, so the pointer is looked up and used under the
        // same lock.
        return get(ref.GetState(), *ref.Get());
    };
}

// The container counterpart of ItemAttribute: a read Guard, then the getter on the State and the
// library container.
template <class Get>
auto ContainerAttribute(Get get) {
    return [get](ContainerRef& ref) {
        Guard guard(ref.GetState(), Access::kRead);
        return get(ref.GetState(), *ref.Get());
    };
}

// Returns the stored name's bytes unchanged, whatever NameTo does with them.
py::bytes Bytes(const std::string& text) { return py::bytes(text); }

// Binds Container. Lookups take a read Guard; creation, renaming, moving and deletion take a
// change Guard.
void DefineContainer(py::module_& m) {
    py::class_<ContainerRef, ObjectRef, ContainerPtr>(m, "Container", R"(
A node of the database's container tree: child containers and items, each name
unique among its kind. ``str(container)`` is its absolute name (``/rtl/u_core/``).
Obtained from ``db.top``, ``db.container(path)`` or ``container.create_container``.)")
        .def_property_readonly("name", ContainerAttribute([](State&, Qmx_CorrContainer& c) {
                                   return NameTo(c.GetName());
                               }),
                               "Its own name ('/' for the top container).")
        .def_property_readonly("name_bytes", ContainerAttribute([](State&, Qmx_CorrContainer& c) {
                                   return Bytes(c.GetName());
                               }),
                               "The name as bytes.")
        .def_property_readonly("path", ContainerAttribute([](State&, Qmx_CorrContainer& c) {
                                   return NameTo(c.GetAbsoluteName());
                               }),
                               "The absolute name, ending in '/'.")
        .def_property_readonly("path_bytes", ContainerAttribute([](State&, Qmx_CorrContainer& c) {
                                   return Bytes(c.GetAbsoluteName());
                               }),
                               "The absolute name as bytes.")
        .def("__str__", ContainerAttribute([](State&, Qmx_CorrContainer& c) {
                 return NameTo(c.GetAbsoluteName());
             }),
             "The absolute name.")
        .def(
            "__repr__",
            [](ContainerRef& ref) -> py::object {
                // The open and alive checks come first, so the repr of a gone container is
                // answered without taking the Guard or touching the library.
                if (!ref.GetState().IsOpen() || !ref.Alive()) return py::str("<Container (gone)>");
                Guard guard(ref.GetState(), Access::kRead);
                return py::str("<Container {!r}>").format(NameTo(ref.Get()->GetAbsoluteName()));
            },
            "<Container PATH>, or <Container (gone)> once deleted or closed.")
        .def_property_readonly("parent", ContainerAttribute([](State& s, Qmx_CorrContainer& c) {
                                   return Wrap(s, c.GetParent());
                               }),
                               "The parent Container; None for the top container.")
        .def_property_readonly("children", ContainerAttribute([](State& s, Qmx_CorrContainer& c) {
                                   // The children are copied into a local vector before Wrap runs
                                   // any Python code.
                                   const std::vector<Qmx_CorrManagedContainer*> children =
                                       c.GetContainers();
                                   py::list result;
                                   for (auto* child : children) result.append(Wrap(s, child));
                                   return result;
                               }),
                               "The child containers, in the order they were made.")
        .def_property_readonly("items", ContainerAttribute([](State& s, Qmx_CorrContainer& c) {
                                   return WrapItems(s, c.GetItems());
                               }),
                               "The items, sorted byte-wise by name.")
        .def_property_readonly("item_names", ContainerAttribute([](State&, Qmx_CorrContainer& c) {
                                   py::list result;
                                   // Names only: no Item references are created, unlike the items
                                   // property.
                                   for (auto* item : c.GetItems())
                                       result.append(NameTo(item->GetName()));
                                   return result;
                               }),
                               "The items' names, sorted byte-wise, without making Items.")
        .def_property_readonly("outgoing_implicit",
                               ContainerAttribute([](State& s, Qmx_CorrContainer& c) {
                                   return WrapImplicits(s, c.GetOutgoingRelationships());
                               }),
                               "The implicit relationships whose source is this container.")
        .def_property_readonly("incoming_implicit",
                               ContainerAttribute([](State& s, Qmx_CorrContainer& c) {
                                   return WrapImplicits(s, c.GetIncomingRelationships());
                               }),
                               "The implicit relationships whose destination is this container.")
        .def(
            "get_container",
            [](ContainerRef& ref, py::handle name) {
                // A missing child gives None here; the container method below turns the same miss
                // into KeyError.
                const std::string key = NameFrom(name, "name");
                Guard guard(ref.GetState(), Access::kRead);
                return Wrap(ref.GetState(), ref.Get()->GetContainer(key));
            },
            py::arg("name"), "The child container of that name, or None.")
        .def(
            "container",
            [](ContainerRef& ref, py::handle name) {
                const std::string key = NameFrom(name, "name");
                Guard guard(ref.GetState(), Access::kRead);
                py::object found = Wrap(ref.GetState(), ref.Get()->GetContainer(key));
                // KeyError carries the name that was looked up.
                if (found.is_none()) throw py::key_error(key);
                return found;
            },
            py::arg("name"), "The child container of that name; KeyError when there is none.")
        .def(
            "get_item",
            [](ContainerRef& ref, py::handle name) {
                const std::string key = NameFrom(name, "name");
                Guard guard(ref.GetState(), Access::kRead);
                return Wrap(ref.GetState(), ref.Get()->GetItem(key));
            },
            py::arg("name"), "The item of that name, or None.")
        .def(
            "item",
            [](ContainerRef& ref, py::handle name) {
                const std::string key = NameFrom(name, "name");
                Guard guard(ref.GetState(), Access::kRead);
                py::object found = Wrap(ref.GetState(), ref.Get()->GetItem(key));
                if (found.is_none()) throw py::key_error(key);
                return found;
            },
            py::arg("name"), "The item of that name; KeyError when there is none.")
        .def(
            "create_container",
            [](ContainerRef& ref, py::handle name) {
                const std::string key = NameFrom(name, "name");
                Guard guard(ref.GetState(), Access::kChange);
                // The library raises DuplicateObjectFound for a taken name. The translator turns
                // it into the Python class of that name.
                return Wrap(ref.GetState(), ref.Get()->CreateContainer(key));
            },
            py::arg("name"),
            "A new child container. Raises DuplicateObjectFound when one of that name exists.")
        .def(
            "create_item",
            [](ContainerRef& ref, py::handle name, bool existOk) {
                const std::string key = NameFrom(name, "name");
                Guard guard(ref.GetState(), Access::kChange);
                // exist_ok selects the method: FindOrCreateItem returns an existing item, while
                // CreateItem refuses a taken name.
                Qmx_CorrManagedContainer* c = ref.Get();
                return Wrap(ref.GetState(),
                            existOk ? c->FindOrCreateItem(key) : c->CreateItem(key));
            },
            py::arg("name"), py::arg("exist_ok") = false,
            "A new item. Raises DuplicateObjectFound when one of that name exists, unless\n"
            "``exist_ok``, which returns the existing one.")
        .def(
            "create_items",
            [](ContainerRef& ref, py::handle names, bool existOk) {
                // All names are converted before the Guard, so a bad element fails before any item
                // is made.
                const std::vector<std::string> keys = Names(names, "name");
                State& state = ref.GetState();
                Guard guard(state, Access::kChange);
                Qmx_CorrManagedContainer* c = ref.Get();
                // Handles and not references, so a bulk creation does not make one Python object
                // per item.
                std::vector<unsigned> handles;
                handles.reserve(keys.size());
                try {
                    for (const std::string& key : keys) {
                        Qmx_CorrItem* item =
                            existOk ? c->FindOrCreateItem(key) : c->CreateItem(key);
                        // HandleOf records the new item's handle. ItemList later turns it back
                        // into an item through GetItemPtr.
                        handles.push_back(state.HandleOf(static_cast<Qmx_CorrManagedItem*>(item)));
                    }
                } catch (...) {
                    // All or nothing: the items this call made go again (none was handed out).
                    for (auto it = handles.rbegin(); it != handles.rend() && !existOk; ++it)
                        state.Data().GetItemPtr(*it)->Delete(0);
                    throw;
                }
                // The ItemList shares ownership of the State and snapshots the deletion counter
                // inside the Guard, right after creation.
                return ItemList(ref.SharedState(), std::move(handles));
            },
            py::arg("names"), py::arg("exist_ok") = false,
            "Creates an item for every name of an iterable, all or none, and returns them\n"
            "as an ItemList (handles, made into Items only when indexed).")
        .def(
            "rename_item",
            [](ContainerRef& ref, py::handle oldName, py::handle newName) {
                // Both names are converted before the Guard is taken.
                const std::string from = NameFrom(oldName, "name");
                const std::string to = NameFrom(newName, "name");
                Guard guard(ref.GetState(), Access::kChange);
                // RenameItem returns null when there is no item with the old name, which becomes
                // the KeyError below.
                py::object item = Wrap(ref.GetState(), ref.Get()->RenameItem(from, to));
                if (item.is_none()) throw py::key_error(from);
                return item;
            },
            py::arg("old"), py::arg("new"),
            "Renames an item and returns it; KeyError when there is no item ``old``,\n"
            "DuplicateObjectFound when ``new`` is taken.")
        .def(
            "move_up",
            [](ContainerRef& ref) {
                // The library decides which cases are refused, as InvalidRequest.
                Guard guard(ref.GetState(), Access::kChange);
                ref.Get()->MoveUp();
            },
            "Makes the container a child of its grandparent (InvalidRequest for the top\n"
            "container, a child of the top container, or a name taken there).")
        .def(
            "delete",
            [](ContainerRef& ref, const std::string& relationships) {
                // The mode is parsed before the Guard, so a bad word leaves everything intact.
                const unsigned mode = RelMode(relationships);
                State& state = ref.GetState();
                {
                    Guard guard(state, Access::kChange);
                    Qmx_CorrManagedContainer* container = ref.Get();
                    {
                        // The Deleting marker lives only around the library call. It ends before
                        // SweepAfterDeletion.
                        State::Deleting deleting(state);
                        container->Delete(mode);
                    }
                    // The sweep runs while the Guard is still held.
                    state.SweepAfterDeletion();
                }
                // Runs after the Guard's scope ends. An exception left by an on_container_deleted
                // callback is raised here, once the deletion is complete.
                state.RaisePending();
            },
            py::arg("relationships") = "keep",
            "Deletes the container with everything beneath it and the implicit\n"
            "relationships there. ``relationships`` says which explicit relationships of\n"
            "the deleted items die with them: 'keep' none, 'emptied' those left without a\n"
            "source or without a destination, 'sourceless' those left without a source,\n"
            "'destinationless' those left without a destination. CannotDeleteTopContainer\n"
            "for the top container.")
        .def(
            "delete_items",
            [](ContainerRef& ref, const std::string& relationships) {
                // The mode is parsed before the Guard, as in delete.
                const unsigned mode = RelMode(relationships);
                State& state = ref.GetState();
                Guard guard(state, Access::kChange);
                Qmx_CorrManagedContainer* container = ref.Get();
                {
                    // The Deleting marker again covers only the library call, and the sweep
                    // follows it under the same Guard.
                    State::Deleting deleting(state);
                    container->DeleteItems(mode);
                }
                state.SweepAfterDeletion();
            },
            py::arg("relationships") = "keep", "Deletes every item of the container.")
        .def(
            "delete_children",
            [](ContainerRef& ref, const std::string& relationships) {
                // Same sequence as delete: parse the mode, then under the Guard a Deleting scope,
                // the sweep, and finally RaisePending outside it.
                const unsigned mode = RelMode(relationships);
                State& state = ref.GetState();
                {
                    Guard guard(state, Access::kChange);
                    Qmx_CorrManagedContainer* container = ref.Get();
                    {
                        State::Deleting deleting(state);
                        // The library deletes every child container. The container itself and its
                        // items stay.
                        container->DeleteContainers(mode);
                    }
                    state.SweepAfterDeletion();
                }
                state.RaisePending();
            },
            py::arg("relationships") = "keep", "Deletes every child container.");
}

// Binds Item. Attributes go through ItemAttribute; renaming and deletion take a change Guard.
void DefineItem(py::module_& m) {
    py::class_<ItemRef, ObjectRef, ItemPtr>(m, "Item", R"(
A named item in a container: what derivations connect. ``str(item)`` is its
absolute name: the container's absolute name followed by the item's name, which
may itself hold '/'.)")
        .def_property_readonly("name", ItemAttribute([](State&, Qmx_CorrManagedItem& i) {
                                   return NameTo(i.GetName());
                               }),
                               "Its name within its container.")
        .def_property_readonly("name_bytes", ItemAttribute([](State&, Qmx_CorrManagedItem& i) {
                                   return Bytes(i.GetName());
                               }),
                               "The name as bytes.")
        .def_property_readonly("path", ItemAttribute([](State&, Qmx_CorrManagedItem& i) {
                                   return NameTo(i.GetAbsoluteName());
                               }),
                               "The absolute name.")
        .def_property_readonly("path_bytes", ItemAttribute([](State&, Qmx_CorrManagedItem& i) {
                                   return Bytes(i.GetAbsoluteName());
                               }),
                               "The absolute name as bytes.")
        .def("__str__", ItemAttribute([](State&, Qmx_CorrManagedItem& i) {
                 return NameTo(i.GetAbsoluteName());
             }),
             "The absolute name.")
        .def(
            "__repr__",
            [](ItemRef& ref) -> py::object {
                if (!ref.GetState().IsOpen() || !ref.Alive()) return py::str("<Item (gone)>");
                Guard guard(ref.GetState(), Access::kRead);
                return py::str("<Item {!r}>").format(NameTo(ref.Get()->GetAbsoluteName()));
            },
            "<Item PATH>, or <Item (gone)> once deleted or closed.")
        .def_property_readonly("parent", ItemAttribute([](State& s, Qmx_CorrManagedItem& i) {
                                   return Wrap(s, i.GetParent());
                               }),
                               "The Container holding the item.")
        .def_property_readonly("incoming", ItemAttribute([](State& s, Qmx_CorrManagedItem& i) {
                                   return WrapRels(s, i.GetIncomingRelationships());
                               }),
                               "The relationships of which the item is a destination.")
        .def_property_readonly("outgoing", ItemAttribute([](State& s, Qmx_CorrManagedItem& i) {
                                   return WrapRels(s, i.GetOutgoingRelationships());
                               }),
                               "The relationships of which the item is a source.")
        .def(
            "rename",
            [](ItemRef& ref, py::handle name) {
                const std::string to = NameFrom(name, "name");
                Guard guard(ref.GetState(), Access::kChange);
                Qmx_CorrManagedItem* item = ref.Get();
                // Renaming goes through the parent container by the current name, so the parent's
                // name uniqueness check applies.
                item->GetParent()->RenameItem(item->GetName(), to);
            },
            py::arg("name"), "Renames the item (DuplicateObjectFound when the name is taken).")
        .def(
            "delete",
            [](ItemRef& ref, const std::string& relationships) {
                // The mode is parsed before the Guard, so a bad word changes nothing.
                const unsigned mode = RelMode(relationships);
                State& state = ref.GetState();
                Guard guard(state, Access::kChange);
                Qmx_CorrManagedItem* item = ref.Get();
                // The handles of every relationship touching the item are collected before
                // deletion, because the item and its lists are gone afterwards.
                std::vector<unsigned> rels;
                auto* relMgr = state.Data().GetManagedExpRelMgr();
                for (auto* rel : item->GetIncomingRelationships())
                    rels.push_back(
                        relMgr->GetHandle(static_cast<Qmx_CorrManagedExplicitRelationship*>(rel)));
                for (auto* rel : item->GetOutgoingRelationships())
                    rels.push_back(
                        relMgr->GetHandle(static_cast<Qmx_CorrManagedExplicitRelationship*>(rel)));
                // The absolute name is recorded on the reference while the item still exists,
                // since it can no longer be read from the library after Delete.
                ref.SetEpitaph(item->GetAbsoluteName());
                // The mode decides which of the collected relationships die with the item.
                item->Delete(mode);
                // Marks this reference as deleted, so its later use raises DeletedError.
                state.Deleted(&ref);
                // A handle that no longer maps to a relationship shows that at least one died. One
                // sweep then covers them all. With 'keep', all survive and no sweep runs.
                for (unsigned handle : rels) {
                    if (state.Data().GetExpRelPtr(handle)) continue;
                    // Died with the item: its interned reference, if any, learns it.
                    state.SweepAfterDeletion();
                    break;
                }
            },
            py::arg("relationships") = "keep",
            "Deletes the item; ``relationships`` as for Container.delete.");
}

// Binds Relationship and ImplicitRelationship.
void DefineRelationships(py::module_& m) {
    // Builds one binding out of a member-function pointer, so add and remove of sources and
    // destinations share the Guard and argument handling.
    auto itemChange = [](void (Qmx_CorrExplicitRelationship::*change)(Qmx_CorrItem*)) {
        return [change](RelRef& ref, py::handle item) {
            State& state = ref.GetState();
            Guard guard(state, Access::kChange);
            PathResolver resolver(state.Mgr());
            // The item is resolved under the change Guard, as an Item or an absolute name of this
            // database.
            Qmx_CorrManagedItem* target = ItemArg(state, item, resolver);
            (ref.Get()->*change)(target);
        };
    };
    // Explicit relationships: the sides are read under a read Guard, changes go through
    // itemChange, and deletion goes through delete.
    py::class_<RelRef, ObjectRef, RelPtr>(m, "Relationship", R"(
An explicit relationship: its destination items were derived from its source
items. Made by ``db.relate``.)")
        .def_property_readonly(
            "sources",
            [](RelRef& ref) {
                Guard guard(ref.GetState(), Access::kRead);
                // WrapItems copies the source list before any Python object is created.
                return WrapItems(ref.GetState(), ref.Get()->GetSrcItems());
            },
            "The source Items, in the order they were added.")
        .def_property_readonly(
            "destinations",
            [](RelRef& ref) {
                Guard guard(ref.GetState(), Access::kRead);
                return WrapItems(ref.GetState(), ref.Get()->GetDstItems());
            },
            "The destination Items, in the order they were added.")
        .def("add_source", itemChange(&Qmx_CorrExplicitRelationship::AddSrcItem), py::arg("item"),
             "Adds a source (an Item or absolute name); one already there is left as it is;\n"
             "SrcAndDstIdentical when it is a destination.")
        .def("add_destination", itemChange(&Qmx_CorrExplicitRelationship::AddDstItem),
             py::arg("item"), "Adds a destination, as add_source.")
        .def("remove_source", itemChange(&Qmx_CorrExplicitRelationship::RemoveSrcItem),
             py::arg("item"), "Removes a source; the relationship stays, even with no source.")
        .def("remove_destination", itemChange(&Qmx_CorrExplicitRelationship::RemoveDstItem),
             py::arg("item"), "Removes a destination.")
        .def(
            "delete",
            [](RelRef& ref) {
                // Deletes the library object and then marks the reference. Any later use of the
                // reference raises DeletedError.
                Guard guard(ref.GetState(), Access::kChange);
                ref.Get()->Delete();
                ref.GetState().Deleted(&ref);
            },
            "Deletes the relationship.")
        .def(
            "__repr__",
            [](RelRef& ref) -> py::object {
                if (!ref.GetState().IsOpen() || !ref.Alive())
                    return py::str("<Relationship (gone)>");
                Guard guard(ref.GetState(), Access::kRead);
                // Formats one side as a Python list of absolute names, so the repr shows the ends
                // without creating Items.
                auto names = [](const Qmx_SingleOptContainerT<Qmx_CorrItem*>& items) {
                    py::list result;
                    for (auto* item : items) result.append(NameTo(item->GetAbsoluteName()));
                    return result;
                };
                // {!r} gives each list's repr, so names show quoted.
                return py::str("<Relationship {!r} -> {!r}>")
                    .format(names(ref.Get()->GetSrcItems()), names(ref.Get()->GetDstItems()));
            },
            "<Relationship SOURCES -> DESTINATIONS>.");

    // One binding for both lookups. toSource selects GetSrcItem (source_of) or GetDstItem
    // (destination_of).
    auto counterpart = [](bool toSource) {
        return [toSource](ImplicitRef& ref, py::handle item) {
            State& state = ref.GetState();
            Guard guard(state, Access::kChange);  // may create the counterpart
            PathResolver resolver(state.Mgr());
            Qmx_CorrManagedItem* from = ItemArg(state, item, resolver);
            Qmx_CorrManagedImplicitRelationship* rel = ref.Get();
            // No counterpart gives None through Wrap.
            return Wrap(state, toSource ? rel->GetSrcItem(from) : rel->GetDstItem(from));
        };
    };
    py::class_<ImplicitRef, ObjectRef, ImplicitPtr>(m, "ImplicitRelationship", R"(
A derivation between two whole containers: an item beneath the source container
corresponds to the item at the same relative path beneath the destination, its
name optionally rewritten by a regular-expression transform. Made by
``db.relate_implicit``.)")
        .def_property_readonly(
            "source",
            [](ImplicitRef& ref) {
                Guard guard(ref.GetState(), Access::kRead);
                ref.Get();
                // The source container is returned from the reference itself.
                return ref.Source();
            },
            "The source Container.")
        .def_property_readonly(
            "destination",
            [](ImplicitRef& ref) {
                Guard guard(ref.GetState(), Access::kRead);
                ref.Get();
                return ref.Destination();
            },
            "The destination Container.")
        .def_property_readonly(
            "direction",
            [](ImplicitRef& ref) {
                Guard guard(ref.GetState(), Access::kRead);
                // Reports with the Python words, not the library's own text.
                return DirectionName(ref.Get()->GetDirection());
            },
            "'forward' (SRC -> DST), 'backward' (SRC <- DST) or 'both'.")
        .def_property_readonly(
            "create",
            [](ImplicitRef& ref) {
                Guard guard(ref.GetState(), Access::kRead);
                // Reports the flag chosen at creation.
                return ref.Get()->CanCreateItems();
            },
            "Whether looking up a missing counterpart creates it.")
        .def_property_readonly(
            "transform",
            [](ImplicitRef& ref) -> py::object {
                Guard guard(ref.GetState(), Access::kRead);
                const auto* rel = ref.Get();
                // No source expression means no transform. Otherwise the pair is returned in the
                // form relate_implicit accepts.
                if (!rel->GetSrcExpression()) return py::none();
                return py::make_tuple(NameTo(rel->GetSrcExpression()), NameTo(rel->GetDstFormat()));
            },
            "None, or the name transform (expression, format).")
        .def("destination_of", counterpart(false), py::arg("item"),
             "The counterpart beneath the destination container of an item beneath the\n"
             "source container, or None; InvalidDirection against the direction.")
        .def("source_of", counterpart(true), py::arg("item"),
             "The counterpart beneath the source container of an item beneath the\n"
             "destination container, or None.")
        .def(
            "delete",
            [](ImplicitRef& ref) {
                // Marks the reference deleted only after the library delete returns.
                Guard guard(ref.GetState(), Access::kChange);
                ref.Get()->Delete();
                ref.GetState().Deleted(&ref);
            },
            "Deletes the relationship.")
        .def(
            "__repr__",
            [](ImplicitRef& ref) -> py::object {
                if (!ref.GetState().IsOpen() || !ref.Alive())
                    return py::str("<ImplicitRelationship (gone)>");
                Guard guard(ref.GetState(), Access::kRead);
                const auto* rel = ref.Get();
                // Unlike the direction property, the repr uses the library's own direction text.
                return py::str("<ImplicitRelationship {!r} {} {!r}>")
                    .format(NameTo(rel->GetSrcContainer()->GetAbsoluteName()),
                            Qmx_CorrImplicitRelationship::GetDirectionText(rel->GetDirection()),
                            NameTo(rel->GetDstContainer()->GetAbsoluteName()));
            },
            "<ImplicitRelationship SOURCE DIRECTION DESTINATION>.");
}

// Binds ItemList. It holds handles and resolves them to items only under a Guard.
void DefineItemList(py::module_& m) {
    py::class_<ItemList>(m, "ItemList", R"(
The items made by ``Container.create_items``, in the order of their names. It
holds handles, not Items: indexing makes an Item. It can be given whole to
``db.relate_many``. Once anything of its database was deleted it raises
DeletedError, as a handle may then name another item.)")
        .def("__len__", &ItemList::Size, "How many items.")
        .def(
            "__getitem__",
            [](ItemList& list, long index) {
                // Negative indexes count from the end. For example, with size 3, index -1 becomes
                // 2, and -4 becomes -1, which is out of range.
                const long size = static_cast<long>(list.Size());
                if (index < 0) index += size;
                // The range check needs no Guard, since the size is stored in the list.
                if (index < 0 || index >= size)
                    throw py::index_error("ItemList index out of range");
                Guard guard(list.GetState(), Access::kRead);
                // Handles() throws DeletedError when anything was deleted since the list was made.
                // ItemRefOf then makes or finds the Item for the handle.
                return py::cast(list.GetState().ItemRefOf(list.Handles()[index]));
            },
            py::arg("index"), "The Item at a position (negative counts from the end).")
        .def(
            "paths",
            [](ItemList& list) {
                // One read Guard covers all lookups, so the names come from one state of the
                // database.
                Guard guard(list.GetState(), Access::kRead);
                py::list result;
                for (unsigned handle : list.Handles()) {
                    Qmx_CorrManagedItem* item = list.GetState().Data().GetItemPtr(handle);
                    // A handle with no item stops the listing with DeletedError instead of
                    // returning a partial list.
                    if (!item) throw DeletedError("an item of the list was deleted");
                    result.append(NameTo(item->GetAbsoluteName()));
                }
                return result;
            },
            "The items' absolute names.");
}

// Binds State as Database. Most methods take a Guard; path, read_only, closed and __repr__ read
// the State without one.
void DefineDatabase(py::module_& m) {
    py::class_<State, std::shared_ptr<State>>(m, "Database", R"(
One open correlation database, made by ``qmxcorr.open``. A context manager:
leaving the ``with`` block closes it, and closing discards whatever was not
committed. One thread at a time uses it (others wait); opening, commit, flush and
searches run without the GIL.)")
        .def_property_readonly(
            "path", [](State& s) { return NameTo(s.Path()); },
            "The file's name ('' for a database without a file).")
        .def_property_readonly("read_only", &State::ReadOnly, "Opened with mode 'r'.")
        .def_property_readonly(
            "closed", [](State& s) { return !s.IsOpen(); }, "Whether close() was called.")
        .def_property_readonly(
            "modified",
            [](State& s) {
                // The Guard raises ClosedError on a closed database, so modified is only answered
                // while it is open.
                Guard guard(s, Access::kRead);
                return s.Mgr().IsModified();
            },
            "Changed since it was opened or last committed.")
        .def_property_readonly(
            "can_commit",
            [](State& s) {
                Guard guard(s, Access::kRead);
                return s.Mgr().CanCommit();
            },
            "Writable and with a file.")
        .def_property_readonly(
            "top",
            [](State& s) {
                Guard guard(s, Access::kRead);
                // The top container's reference, from the same RefOf as every other container.
                return Wrap(s, s.Mgr().GetTopContainer());
            },
            "The top Container '/'.")
        .def(
            "get_container",
            [](State& s, py::handle path) {
                Guard guard(s, Access::kRead);
                PathResolver resolver(s.Mgr());
                // Both '/rtl/u_core/' and '/rtl/u_core' resolve; a miss gives None.
                return Wrap(s, resolver.Container(NameFrom(path, "path")));
            },
            py::arg("path"),
            "The container at an absolute name ('/rtl/u_core/' or '/rtl/u_core'), or None.")
        .def(
            "container",
            [](State& s, py::handle path) {
                Guard guard(s, Access::kRead);
                PathResolver resolver(s.Mgr());
                const std::string name = NameFrom(path, "path");
                py::object found = Wrap(s, resolver.Container(name));
                if (found.is_none()) throw py::key_error("no such container: " + name);
                return found;
            },
            py::arg("path"), "As get_container, but KeyError when there is none.")
        .def(
            "get_item",
            [](State& s, py::handle path) {
                Guard guard(s, Access::kRead);
                PathResolver resolver(s.Mgr());
                std::string why;
                // why is filled on a miss but not used, since get_item returns None.
                return Wrap(s, resolver.Item(NameFrom(path, "path"), &why));
            },
            py::arg("path"),
            "The item at an absolute name, or None. As in corrdb, the deepest existing\n"
            "container along the name that holds an item of the rest of it wins.")
        .def(
            "item",
            [](State& s, py::handle path) {
                Guard guard(s, Access::kRead);
                PathResolver resolver(s.Mgr());
                std::string why;
                py::object found = Wrap(s, resolver.Item(NameFrom(path, "path"), &why));
                // The resolver's reason becomes the KeyError text.
                if (found.is_none()) throw py::key_error(why);
                return found;
            },
            py::arg("path"),
            "As get_item, but KeyError when there is none ('no such item: ...', or\n"
            "'... is a container, not an item').")
        .def("relate", &RelateItems, py::arg("sources"), py::arg("destinations"),
             "A new Relationship: ``destinations`` were derived from ``sources``. Each is\n"
             "an Item, an absolute name or an iterable of them (one side may be empty).\n"
             "SrcAndDstIdentical when an item is on both sides; nothing is made then.")
        .def("relate_many", &RelateManyPairs, py::arg("pairs"),
             "One relationship per (source, destination) pair, each an Item or an absolute\n"
             "name; returns how many. Every name is resolved and every pair checked before\n"
             "the first is made.")
        .def("relate_many", &RelateManyLists, py::arg("sources"), py::arg("destinations"),
             "One relationship per position of two equally long sequences (ItemLists,\n"
             "or sequences of Items and names): destinations[i] derived from sources[i].")
        .def("relate_implicit", &RelateImplicit, py::arg("source"), py::arg("destination"),
             py::arg("direction") = "forward", py::arg("create") = false,
             py::arg("transform") = py::none(),
             "A new ImplicitRelationship between two containers (Containers or absolute\n"
             "names). ``direction``: 'forward' (the destination side derives from the\n"
             "source side), 'backward' or 'both'. ``create``: looking up a missing\n"
             "counterpart creates it. ``transform``: None or (expression, format), a regular\n"
             "expression whose every match in an item's name is replaced by the format, in\n"
             "whichever direction a search goes (BadExpression when malformed).")
        .def_property_readonly(
            "implicit_relationships",
            [](State& s) {
                Guard guard(s, Access::kRead);
                // The library's own list of every implicit relationship, each wrapped by RefOf.
                const auto& rels = s.Data().GetImplicitRelationships();
                py::list result;
                for (auto* rel : rels) result.append(py::cast(s.RefOf(rel)));
                return result;
            },
            "Every ImplicitRelationship of the database.")
        .def(
            "sources",
            [](State& s, py::handle item, py::handle beneath, py::handle within, bool immediate) {
                // derived=false: one of the sources searches, selected by beneath, within and
                // immediate.
                return SearchItems(s, item, beneath, within, immediate, false);
            },
            py::arg("item"), py::kw_only(), py::arg("beneath") = py::none(),
            py::arg("within") = py::none(), py::arg("immediate") = false,
            "The Items ``item`` (an Item or absolute name) was derived from, over any number\n"
            "of steps: in or beneath ``beneath`` (default: the top container), or directly in\n"
            "``within``, or with ``immediate`` only in one step. In the order the search\n"
            "first reached them, without duplicates. May create items through implicit\n"
            "relationships that allow it.")
        .def(
            "derived",
            [](State& s, py::handle item, py::handle beneath) {
                // Only beneath applies to derived. within and immediate are fixed to none and
                // false.
                return SearchItems(s, item, beneath, py::none(), false, true);
            },
            py::arg("item"), py::kw_only(), py::arg("beneath") = py::none(),
            "The Items derived from ``item`` over any number of steps, in or beneath\n"
            "``beneath`` (default: the top container).")
        .def(
            "source_paths",
            [](State& s, py::handle item, py::handle beneath, py::handle within, bool immediate) {
                // Same selection as sources, but SearchPaths returns names.
                return SearchPaths(s, item, beneath, within, immediate, false);
            },
            py::arg("item"), py::kw_only(), py::arg("beneath") = py::none(),
            py::arg("within") = py::none(), py::arg("immediate") = false,
            "As sources, but the absolute names, without making Items.")
        .def(
            "derived_paths",
            [](State& s, py::handle item, py::handle beneath) {
                return SearchPaths(s, item, beneath, py::none(), false, true);
            },
            py::arg("item"), py::kw_only(), py::arg("beneath") = py::none(),
            "As derived, but the absolute names, without making Items.")
        .def(
            "commit",
            [](State& s) {
                // The Guard is taken while holding the GIL and the GIL is released after.
                // Destruction runs in reverse, so the GIL is reacquired before the Guard is let
                // go.
                Guard guard(s, Access::kChange);
                py::gil_scoped_release release;
                s.Mgr().Commit();
            },
            "Writes every change to the file, atomically; nothing when nothing changed.\n"
            "DatabaseIsReadonly when read-only or without a file.")
        .def(
            "flush",
            [](State& s) {
                Guard guard(s, Access::kChange);
                // PoolsUnloaded is called while the GIL is still held, before the library drops
                // objects from memory.
                s.PoolsUnloaded();
                py::gil_scoped_release release;
                // FlushAll runs without the GIL, as commit does.
                s.Mgr().FlushAll();
            },
            "Drops items and relationships from memory (written to the database's own\n"
            "streams first when changed), to keep memory bounded; commits nothing. Items\n"
            "and Relationships held in Python stay usable: they are found again.")
        .def("close", &CloseState,
             "Closes the database, discarding what was not committed. Closing twice does\n"
             "nothing. Every object of the database raises ClosedError afterwards.")
        .def(
            "__enter__", [](std::shared_ptr<State> s) { return s; }, "The database itself.")
        .def(
            "__exit__",
            [](State& s, py::handle, py::handle, py::handle) {
                // Closing without commit: whatever was not committed is discarded.
                CloseState(s);
                // Returning False lets an exception from the with block propagate.
                return false;
            },
            "Closes the database (nothing is committed); exceptions pass on.")
        .def(
            "on_container_deleted",
            [](State& s, py::object callback) {
                // Registration takes a change Guard, so it cannot interleave with a deletion
                // running in another thread.
                Guard guard(s, Access::kChange);
                s.AddContainerCallback(callback);
                // Returning the callback lets the method serve as a decorator.
                return callback;
            },
            py::arg("callback"),
            "Calls ``callback(path)`` with the absolute name of each container of this\n"
            "database that is deleted. delete() empties a container before it goes, so its\n"
            "children are announced first; close announces every container in memory,\n"
            "parents first. The database cannot be used while the callback runs (Error).\n"
            "An exception of the callback is raised by the call that deleted, once it is\n"
            "done. Returns the callback, so that it serves as a decorator.")
        .def(
            "on_close",
            [](State& s, py::object callback) {
                Guard guard(s, Access::kChange);
                s.AddCloseCallback(callback);
                return callback;
            },
            py::arg("callback"),
            "Calls ``callback(database)`` when the database is closed, before anything goes:\n"
            "the callback may read it, not change it.")
        .def(
            "remove_callback",
            [](State& s, py::object callback) {
                Guard guard(s, Access::kChange);
                // Returns the State's answer: False when the callback was not registered.
                return s.RemoveCallback(callback);
            },
            py::arg("callback"), "Removes a callback; False when it was not there.")
        .def(
            "validate",
            [](State& s) {
                Guard guard(s, Access::kRead);
                // The result of the library's consistency check is returned. Details go to
                // standard error, per the docstring.
                return s.Mgr().DbgValidateState();
            },
            "Checks the graph's consistency (the first problem goes to standard error).")
        .def("_graph", &GraphRecords, py::arg("root") = py::none(), py::arg("depth") = py::none(),
             "What to_networkx draws, as plain records: (nodes, edges, relationship\n"
             "properties, implicit relationships).")
        .def(
            "__repr__",
            [](State& s) {
                // No Guard, so the repr of a closed database still works and shows " closed".
                return py::str("<Database {!r} {}{}>")
                    .format(NameTo(s.Path()), s.ReadOnly() ? "r" : "w",
                            s.IsOpen() ? "" : " closed");
            },
            "<Database PATH MODE>.");
}

}  // namespace

}  // namespace qmxpy

// Module initialisation. The error classes and translator come first, and Object is defined before
// Container, Item and the relationships, because pybind11 needs a base class registered before its
// subclasses.
PYBIND11_MODULE(_core, m) {
    using namespace qmxpy;
    m.doc() = "The compiled part of qmxcorr; use the package qmxcorr.";
    DefineErrors(m);
    DefineObject(m);
    DefineContainer(m);
    DefineItem(m);
    DefineRelationships(m);
    DefineItemList(m);
    DefineDatabase(m);
    ListenForDeletions();
    m.def(
        "open",
        [](py::handle path, const std::string& mode, py::handle tempdir) {
            // The mode is checked first. Any word but 'r' or 'w' raises ValueError before the path
            // is examined.
            if (mode != "r" && mode != "w") throw py::value_error("mode must be 'r' or 'w'");
            // None for path gives an empty file name, which opens a database held in memory only.
            const std::string file = path.is_none() ? std::string() : NameFrom(path, "path", true);
            const std::string temp =
                tempdir.is_none() ? std::string() : NameFrom(tempdir, "tempdir", true);
            // A misspelt name read as an empty database would answer every question with
            // nothing; a Python reader expects what open() does for a missing file.
            if (mode == "r" && !file.empty() && !std::filesystem::exists(file)) {
                // errno is set so that Python builds the usual FileNotFoundError, with its errno,
                // message and the filename taken from the caller's own path object.
                errno = ENOENT;
                PyErr_SetFromErrnoWithFilenameObject(PyExc_FileNotFoundError, path.ptr());
                // The Python error is already set; error_already_set carries it out unchanged.
                throw py::error_already_set();
            }
            // The read-only flag comes from the mode. State::Open returns the Database object that
            // the bindings above operate on.
            return State::Open(file, mode == "r", temp);
        },
        py::arg("path"), py::arg("mode") = "r", py::arg("tempdir") = py::none(),
        "Opens a database file and returns a Database. ``mode`` 'r': read-only, never\n"
        "written (a missing file raises FileNotFoundError); 'w': read and write, a missing\n"
        "file is created. ``path`` None: a database in memory only. ``tempdir``: where the\n"
        "database makes its private temporary directory (default: $TMPDIR or /tmp).\n"
        "A damaged file raises InvalidDatabaseFormat.");
}
