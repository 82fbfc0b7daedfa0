/*
 * Implements the helpers the package's extension modules share: cached imports and interned names,
 * classes and exceptions made at module load, guarded opening and decoding of project files,
 * pylint checker tables, standard-library tests on astroid nodes, the per-call lock and lazy
 * Python iterators. Most functions call the C API directly and turn a null result or a negative
 * status into py::error_already_set, so a Python error travels as a C++ exception until pybind11
 * hands it back to Python. Every reader opens files through open_regular_file, and ClosingFile
 * closes what it opened however the reader ends. init_module has to run in a module before
 * lazy_iterator is used there, since it registers the type that iterator is cast to.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace support {

namespace {

// Iterator state behind lazy_iterator. The type is registered module-local in each
// extension module, so every module owns its own copy of the Python type.
struct LazyIterator {
    // Answers the next item, or a null object at the end; close empties it so whatever it captured
    // is released.
    std::function<py::object()> next_item;
    // Set by close; once true, next() raises StopIteration without calling next_item again.
    bool done = false;

    // Bound as __next__. A null answer closes before stopping, so every later call stops too; an
    // exception thrown by next_item propagates and leaves the state open.
    py::object next() {
        if (done || !next_item) throw py::stop_iteration();
        py::object item = next_item();
        if (!item) {
            close();
            throw py::stop_iteration();
        }
        return item;
    }
    // Also bound as close() for Python callers; in lazy_iter, dropping next_item releases the
    // underlying iterator before this object itself dies.
    void close() {
        done = true;
        next_item = nullptr;
    }
};

// obj.method() from a destructor. It runs while an error unwinds too, when the Python
// error is already held by its C++ exception: a failure of its own is reported as
// unraisable, never thrown.
void call_from_destructor(py::handle obj, py::handle method) {
    // PyErr_WriteUnraisable prints and clears the pending error, so the destructor's caller finds
    // no stray Python error set.
    PyObject *r = PyObject_CallMethodNoArgs(obj.ptr(), method.ptr());
    if (r)
        Py_DECREF(r);
    else
        PyErr_WriteUnraisable(obj.ptr());
}

} // namespace

void init_module(py::module_ &m) {
    // module_local keeps the registration out of pybind11's shared registry, so several modules
    // each registering _LazyIterator do not collide; __iter__ answers self, as the iterator
    // protocol asks.
    py::class_<LazyIterator>(m, "_LazyIterator", py::module_local())
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &LazyIterator::next)
        .def("close", &LazyIterator::close);
}

// The new reference is never dropped, so the handle stays valid for the process, as the made_once
// caches holding it expect.
py::handle intern(const char *name) {
    PyObject *s = PyUnicode_InternFromString(name);
    if (!s) throw py::error_already_set();
    return s;
}

py::handle import(const char *module) {
    // release() hands the module's reference to the handle, which keeps it for good; a failing
    // import throws error_already_set.
    return py::module_::import(module).release();
}

py::handle import(const char *module, const char *attr) {
    // Wrapping the attribute in py::object and releasing it leaves exactly one reference owned by
    // the handle; a missing attribute throws AttributeError.
    return py::object(py::module_::import(module).attr(attr)).release();
}

py::object make_class(py::module_ &m, const char *name, py::tuple bases, py::dict ns,
                      const char *doc) {
    // Setting __module__ and __qualname__ before the class is made lets its repr read module.name;
    // a null doc gives __doc__ None.
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    ns["__doc__"] = doc ? py::object(py::str(doc)) : py::object(py::none());
    // Calling PyType_Type with three arguments creates the class as type(name, bases, ns) does in
    // Python.
    py::handle type = reinterpret_cast<PyObject *>(&PyType_Type);
    py::object cls = type(name, bases, ns);
    // Stored under the same name, so __module__ plus __qualname__ lead back to the class.
    m.attr(name) = cls;
    return cls;
}

py::handle make_exception(py::module_ &m, const char *name, py::handle base) {
    // PyErr_NewException wants a dotted name and takes the part before the last dot as __module__:
    // module foo.bar and name Err give foo.bar.Err.
    std::string qualified =
        py::str(m.attr("__name__")).cast<std::string>() + "." + name;
    PyObject *cls = PyErr_NewException(qualified.c_str(), base.ptr(), nullptr);
    if (!cls) throw py::error_already_set();
    // The module attribute takes its own reference; the returned handle keeps the one
    // PyErr_NewException gave, never released.
    m.attr(name) = py::handle(cls);
    return cls;
}

void raise(py::handle cls) {
    // Sets the pending error, then throwing moves it into the C++ exception; pybind11 restores it
    // when the exception reaches Python.
    PyErr_SetNone(cls.ptr());
    throw py::error_already_set();
}

void raise(py::handle cls, const std::string &message) {
    // PyErr_SetString decodes the message as UTF-8.
    PyErr_SetString(cls.ptr(), message.c_str());
    throw py::error_already_set();
}

void log_exception(py::handle logger, py::handle text, py::error_already_set &e,
                   bool traceback) {
    // exc_info given the exception instance makes logging append that exception's traceback to the
    // record.
    if (traceback)
        logger.attr("error")(text, py::arg("exc_info") = e.value());
    else
        logger.attr("error")(text);
}

QuietWarning::QuietWarning(const char *message, PyObject *category) {
    // Both handles are cached per call site by imported<>, so later constructions import nothing.
    const py::handle catch_warnings = imported<"warnings", "catch_warnings">();
    const py::handle filterwarnings = imported<"warnings", "filterwarnings">();
    // catch_warnings saves the filter list on __enter__ and restores it on __exit__, so the filter
    // added next lasts only as long as this object.
    catcher_ = catch_warnings();
    catcher_.attr("__enter__")();
    // filterwarnings matches message as a regular expression at the start of the warning text, and
    // category covers subclasses too.
    filterwarnings("ignore", py::arg("message") = message,
                   py::arg("category") = py::handle(category));
}

// "OOO" passes three objects: __exit__(None, None, None), as a with block ending without an error
// would.
QuietWarning::~QuietWarning() {
    // Runs while an error unwinds too, when the Python error is already held by its
    // C++ exception.
    PyObject *r = PyObject_CallMethod(catcher_.ptr(), "__exit__", "OOO", Py_None,
                                      Py_None, Py_None);
    if (r)
        Py_DECREF(r);
    else
        PyErr_WriteUnraisable(catcher_.ptr());
}

py::str error_text(py::error_already_set &e) {
    // e.value() is borrowed, so a new reference is taken before error may be rebound to the
    // wrapped exception.
    py::object error = py::reinterpret_borrow<py::object>(e.value());
    // An attribute named error that holds an exception instance stands for the real error; None, a
    // missing attribute or a non-exception leaves the outer error in place.
    py::object wrapped = attr_or_none(error, name<"error">());
    if (PyExceptionInstance_Check(wrapped.ptr())) error = wrapped;
    py::object type_name = py::type::handle_of(error).attr(name<"__name__">());
    // One row per file: configparser, for one, quotes the offending row on a row of its
    // own.
    py::object text = py::str(error).attr(name<"replace">())("\n", " ");
    // For a ValueError whose text is "bad\nrow 3" the answer is "ValueError: bad row 3".
    return py::str("{}: {}").format(type_name, text);
}

void warn_skipped(py::handle logger, py::handle path, const char *consequence,
                  py::error_already_set &e) {
    // logging fills the three %s fields only when the record is actually emitted.
    logger.attr(name<"warning">())("%s: %s: %s", path, consequence, error_text(e));
}

const char *irregular_kind(long mode) {
    // A regular file is tested first and answers nullptr at once; the optional macros are tested
    // only where the platform defines them.
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a directory";
#ifdef S_ISFIFO
    if (S_ISFIFO(mode)) return "a FIFO";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(mode)) return "a socket";
#endif
    if (S_ISCHR(mode)) return "a character device";
#ifdef S_ISBLK
    if (S_ISBLK(mode)) return "a block device";
#endif
    // Any mode no test above names, a Solaris door for one, gets this catch-all text.
    return "a file of another kind";
}

namespace {

long mode_of(py::handle stat_result) {
    py::object mode = stat_result.attr(name<"st_mode">());
    // PyLong_AsLong answers -1 both for a real -1 and on error, so PyErr_Occurred tells them
    // apart; a mode beyond long's range fails with OverflowError.
    long value = PyLong_AsLong(mode.ptr());
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

// Refuses a file of that mode when it is not a regular one: an OSError saying so, and
// for a directory the IsADirectoryError that opening one raises.
void require_regular(py::handle path, long mode) {
    const char *kind = irregular_kind(mode);
    if (!kind) return;
    // %R shows the repr of the path's text, so a bytes or PathLike path reads as its decoded str;
    // steal throws if formatting fails.
    py::object message = steal(PyUnicode_FromFormat("%R is not a regular file (%s)",
                                                    path_text(path).ptr(), kind));
    // IsADirectoryError derives from OSError, so a caller that catches OSError sees both refusals.
    PyErr_SetObject(S_ISDIR(mode) ? PyExc_IsADirectoryError : PyExc_OSError,
                    message.ptr());
    throw py::error_already_set();
}

// Read only; no wait for a FIFO's writer and no controlling terminal taken, should the
// name lead to such a file after all (the descriptor is refused then). Reading a
// regular file is the same with or without O_NONBLOCK.
constexpr int kOpenFlags = O_RDONLY
#ifdef O_NONBLOCK
                           | O_NONBLOCK
#endif
#ifdef O_NOCTTY
                           | O_NOCTTY
#endif
#ifdef O_BINARY
                           | O_BINARY
#endif
    ;

// use(text file over the regular file path names), the file closed however use ends.
template <typename Use>
py::object with_text_file(py::handle path, py::handle encoding, py::handle errors,
                          Use &&use) {
    const py::handle TextIOWrapper = imported<"io", "TextIOWrapper">();
    // Declared before text and so destroyed after it: text's close runs first and closes the
    // buffer too, and closing an io file that is already closed does nothing.
    ClosingFile buffer(open_regular_file(path));
    // Closing the text file closes the buffer under it; the buffer is closed on its own
    // should the text file not be made.
    ClosingFile text(TextIOWrapper(buffer.get(), encoding, errors));
    // use's result is taken before either destructor runs; an exception thrown by use still closes
    // both files.
    return use(text.get());
}

// A text file over the buffer of a Python source, in the encoding its declaration
// names. A declared codec that is no text encoding (rot13, base64) is reported as
// Python reports it: a SyntaxError, an encoding problem.
py::object python_text_over(py::handle buffer, py::handle encoding, py::handle path) {
    const py::handle TextIOWrapper = imported<"io", "TextIOWrapper">();
    try {
        // TextIOWrapper looks up the codec at once, and a codec that is not a text encoding fails
        // here with LookupError; bytes that do not decode fail later, at read, and are not caught.
        return TextIOWrapper(buffer, encoding);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_LookupError)) throw;
        py::object message = steal(PyUnicode_FromFormat(
            "encoding problem for %R: %S", path_text(path).ptr(), encoding.ptr()));
        PyErr_SetObject(PyExc_SyntaxError, message.ptr());
        // A fresh error_already_set picks up the SyntaxError just set; e and its LookupError are
        // dropped when the catch ends.
        throw py::error_already_set();
    }
}

py::object text_or_none(const char *text) {
    // None is what TextIOWrapper takes as its default for encoding and for errors.
    return text ? py::object(py::str(text)) : py::object(py::none());
}

} // namespace

ClosingFile::~ClosingFile() {
    // May run while another error unwinds, so a failing close is reported as unraisable rather
    // than thrown.
    call_from_destructor(file_, name<"close">());
}

std::optional<long> file_mode(py::handle path) {
    const py::handle stat = imported<"os", "stat">();
    try {
        // os.stat follows links; only OSError (missing, dangling, no permission) answers nullopt,
        // and anything else, a TypeError for a bad path say, propagates.
        return mode_of(stat(path));
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError)) throw;
        return std::nullopt;
    }
}

const char *irregular_file_kind(py::handle path) {
    std::optional<long> mode = file_mode(path);
    // A path that cannot be looked at counts as regular here, so the later open reports why it
    // fails.
    return mode ? irregular_kind(*mode) : nullptr;
}

py::object open_regular_file(py::handle path) {
    const py::handle stat = imported<"os", "stat">();
    const py::handle fstat = imported<"os", "fstat">();
    const py::handle os_open = imported<"os", "open">();
    const py::handle os_close = imported<"os", "close">();
    const py::handle io_open = imported<"io", "open">();
    // Refusing by name first means a FIFO or device is never opened at all when the name already
    // leads to one.
    require_regular(path, mode_of(stat(path)));
    // The non-blocking flags make this return at once even for a FIFO with no writer; an OSError
    // here propagates with nothing yet to close.
    py::object fd = os_open(path, kOpenFlags);
    py::object file;
    try {
        // fstat checks the file actually opened, which differs from the one stat saw if the name
        // was replaced in between.
        require_regular(path, mode_of(fstat(fd)));
        // io.open over a descriptor owns it by default: closing file closes fd, so from here on
        // only file is closed.
        file = io_open(fd, "rb");
        // Named as open(path) names it: tokenize's messages, for one, show the name.
        file.attr(name<"raw">()).attr(name<"name">()) = path_text(path);
    } catch (py::error_already_set &) {
        // The refusal or the failure is the error to report.
        try {
            // file is set only once io.open succeeded; before that the bare descriptor is closed
            // with os.close, so it is never closed twice.
            if (file)
                call_method(file, name<"close">());
            else
                os_close(fd);
        } catch (py::error_already_set &) {
        }
        // A failure while closing is swallowed above, and the original refusal or error is
        // rethrown.
        throw;
    }
    return file;
}

py::object read_text_file(py::handle path, const char *encoding, const char *errors) {
    return with_text_file(
        path, text_or_none(encoding), text_or_none(errors),
        [](py::handle text) { return call_method(text, name<"read">()); });
}

py::list read_text_rows(py::handle path) {
    // None for both: the platform's encoding and strict errors; readlines keeps each row's line
    // ending, normalised to a newline.
    return with_text_file(path, py::none(), py::none(), [](py::handle text) {
        return call_method(text, name<"readlines">());
    });
}

py::object read_python_source(py::handle path) {
    const py::handle detect_encoding = imported<"tokenize", "detect_encoding">();
    ClosingFile buffer(open_regular_file(path));
    // detect_encoding reads at most two rows through readline and answers (encoding, rows read);
    // it raises SyntaxError for an unknown or conflicting declaration, and answers utf-8-sig for a
    // file that starts with a UTF-8 byte-order mark, whose decoder drops the mark.
    py::tuple found = detect_encoding(buffer.get().attr(name<"readline">()));
    py::object encoding = found[0];
    // Rewinds the buffer, so the rows detect_encoding consumed are decoded again by the text file.
    buffer.get().attr(name<"seek">())(0);
    // text is destroyed before buffer, and its close closes buffer along with it.
    ClosingFile text(python_text_over(buffer.get(), encoding, path));
    return call_method(text.get(), name<"read">());
}

bool is_unreadable_file(py::error_already_set &e) {
    // UnicodeDecodeError is a UnicodeError and IsADirectoryError an OSError, so both are covered.
    return e.matches(PyExc_OSError) || e.matches(PyExc_SyntaxError) ||
           e.matches(PyExc_UnicodeError);
}

bool isinstance(py::handle obj, py::handle cls) {
    // PyObject_IsInstance answers -1 on error, else 0 or 1; unlike is_a it honours
    // __instancecheck__ and virtual subclasses.
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool truthy(py::handle obj) {
    // PyObject_IsTrue answers -1 when __bool__ or __len__ raises.
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

std::optional<py::object> try_attr(py::handle obj, py::handle name) {
    PyObject *value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (value) return py::reinterpret_steal<py::object>(value);
    // Only AttributeError is cleared and turned into nullopt; an error raised inside a property, a
    // TypeError say, propagates.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        return std::nullopt;
    }
    throw py::error_already_set();
}

py::object attr_or_none(py::handle obj, py::handle name) {
    auto value = try_attr(obj, name);
    return value ? *value : py::none();
}

std::optional<std::string> as_string(py::handle obj) {
    if (!obj || !PyUnicode_Check(obj.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    // The UTF-8 buffer is cached on the str and owned by it; it is copied out with its size, so
    // embedded NULs survive.
    const char *data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (!data) {
        PyErr_Clear(); // lone surrogates: not representable as UTF-8
        return std::nullopt;
    }
    return std::string(data, static_cast<size_t>(size));
}

py::object steal(PyObject *result) {
    // A null result means the C API call left a Python error pending, which error_already_set
    // takes over.
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::object call_method(py::handle obj, py::handle name) {
    // The nullptr ends the argument list of PyObject_CallMethodObjArgs, so the method is called
    // with no arguments.
    return steal(PyObject_CallMethodObjArgs(obj.ptr(), name.ptr(), nullptr));
}

py::object module_logger(py::module_ &m) {
    // getLogger answers the same logger object for the same name, so repeated calls share it.
    py::object logger =
        py::module_::import("logging").attr("getLogger")(m.attr("__name__"));
    m.attr("logger") = logger;
    return logger;
}

std::string fs_bytes(py::handle text) {
    // Encodes with the file system encoding and its error handler (surrogateescape on POSIX), so
    // names from os.fsdecode round-trip; a non-str raises.
    py::object encoded = steal(PyUnicode_EncodeFSDefault(text.ptr()));
    return std::string(PyBytes_AS_STRING(encoded.ptr()),
                       static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
}

bool within(const std::string &path, const std::string &dir) {
    // os.sep is read once per process: "/" on POSIX, "\\" on Windows.
    const std::string &sep =
        made_once([] { return std::string(py::str(import("os", "sep"))); });
    // dir must be a byte prefix of path; a path shorter than dir fails here.
    if (path.compare(0, dir.size(), dir) != 0) return false;
    if (path.size() == dir.size()) return true;
    // A dir that already ends in the separator, "/" or "/proj/", holds every path it prefixes.
    if (dir.size() >= sep.size() &&
        dir.compare(dir.size() - sep.size(), sep.size(), sep) == 0)
        return true;
    // Otherwise a separator must follow the prefix: dir /proj/env holds /proj/env/lib, while
    // /proj/envoy fails at "o". An empty dir holds any path that starts with the separator.
    return path.compare(dir.size(), sep.size(), sep) == 0;
}

py::dict codes_namespace(const Message *messages, size_t count) {
    // Each code maps to itself; a code listed twice yields one attribute.
    py::dict ns;
    for (size_t i = 0; i < count; ++i)
        ns[messages[i].code] = messages[i].code;
    return ns;
}

py::dict msgs_table(const Message *messages, size_t count) {
    // Imported by name here rather than through imported<>, so the import runs on every call.
    py::object context_string =
        py::module_::import("vorlane.staticanalysis.helpers").attr("context_string");
    // context_string() is called once per message, so no two entries share a text object; a code
    // listed twice keeps its last row.
    py::dict msgs;
    for (size_t i = 0; i < count; ++i)
        msgs[messages[i].code] = py::make_tuple(context_string(), messages[i].symbol,
                                                messages[i].description);
    return msgs;
}

py::tuple int_options(const IntOption *options, size_t count) {
    // Rows are built in a list and turned into a tuple at the end, keeping option order.
    py::list result;
    for (size_t i = 0; i < count; ++i) {
        py::dict settings;
        settings["default"] = options[i].default_value;
        settings["type"] = "int";
        settings["metavar"] = "<int>";
        settings["help"] = options[i].help;
        result.append(py::make_tuple(options[i].name, settings));
    }
    return py::tuple(result);
}

py::object make_python_checker(py::module_ &m, const char *name,
                               const Message *messages, size_t message_count,
                               const IntOption *options, size_t option_count) {
    // The empty bases tuple makes Codes derive from object; the returned class is not kept, since
    // make_class already stored it on m.
    make_class(m, "Codes", py::tuple(), codes_namespace(messages, message_count));
    py::dict ns;
    ns["__implements__"] = import("pylint.interfaces", "IAstroidChecker");
    ns["name"] = name;
    ns["msgs"] = msgs_table(messages, message_count);
    // With no options, Checker defines no options attribute of its own and inherits BaseChecker's.
    if (option_count) ns["options"] = int_options(options, option_count);
    return make_class(m, "Checker",
                      py::make_tuple(import("pylint.checkers", "BaseChecker")), ns);
}

void add_message(py::handle self, py::handle code, py::handle node, py::handle args) {
    py::dict kwargs;
    kwargs[name<"node">()] = node;
    kwargs[name<"args">()] = args;
    py::object method = self.attr(name<"add_message">());
    // code goes positionally, node and args as keywords; steal drops the result and throws if the
    // call failed.
    steal(PyObject_Call(method.ptr(), py::make_tuple(code).ptr(), kwargs.ptr()));
}

py::object build_transformer_visitor(py::module_ &m, py::handle message_ids,
                                     const Rewrite *rewrites, size_t count) {
    const py::handle NodeTransformVisitor =
        imported<"vorlane.staticanalysis.helpers", "NodeTransformVisitor">();
    const py::handle nodes = imported<"astroid.nodes">();
    py::object visitor = NodeTransformVisitor();
    py::object register_transform = visitor.attr(name<"register_transform">());
    // PySequence_List copies message_ids into a new list, so sorting never touches the caller's
    // set, and registration order stops depending on the set's iteration order.
    py::list codes = steal(PySequence_List(message_ids.ptr()));
    codes.attr(name<"sort">())();
    // Every table row is tested for each code, so a code with several rows registers each of them,
    // in table order.
    for (py::handle code : codes) {
        for (size_t i = 0; i < count; ++i) {
            const Rewrite &rewrite = rewrites[i];
            py::str wanted(rewrite.code);
            // RichCompareBool answers -1 on error, and treats an identical object as equal without
            // calling __eq__.
            int equal = PyObject_RichCompareBool(code.ptr(), wanted.ptr(), Py_EQ);
            if (equal < 0) throw py::error_already_set();
            if (!equal) continue;
            // Names are read from m at build time, so a missing transform or predicate throws
            // AttributeError here.
            py::object predicate = m.attr(rewrite.predicate);
            if (rewrite.wrap) predicate = rewrite.wrap(predicate);
            // node_class names an astroid.nodes class; the arguments go as (class, transform,
            // predicate).
            register_transform(nodes.attr(rewrite.node_class),
                               m.attr(rewrite.transform), predicate);
        }
    }
    return visitor;
}

py::object helpers_call(py::handle function, py::handle arg) {
    const py::handle helpers = imported<"vorlane.staticanalysis.helpers">();
    // The module is cached, but its attribute is read again on each call.
    py::object callable = helpers.attr(function);
    return steal(PyObject_CallOneArg(callable.ptr(), arg.ptr()));
}

bool in_migration_module(py::handle checker, py::handle node) {
    // root() answers the module node that holds node.
    py::object module = node.attr(name<"root">())();
    py::object kept = attr_or_none(checker, name<"migration_module">());
    // The kept pair is used only if it is a 2-tuple whose first item is this very module object,
    // compared by identity; None from a never-set attribute, or any other value, asks helpers
    // again.
    if (PyTuple_Check(kept.ptr()) && PyTuple_GET_SIZE(kept.ptr()) == 2 &&
        PyTuple_GET_ITEM(kept.ptr(), 0) == module.ptr())
        return PyTuple_GET_ITEM(kept.ptr(), 1) == Py_True;
    bool answer = helpers_is_migration_file(module);
    // The new pair replaces the old one, so only the module asked about last is remembered.
    py::setattr(checker, name<"migration_module">(),
                py::make_tuple(module, py::bool_(answer)));
    return answer;
}

bool callee_looks_like_class(py::handle call) {
    const py::handle Attribute = imported<"astroid.nodes", "Attribute">();
    const py::handle Name = imported<"astroid.nodes", "Name">();
    py::object func = call.attr(name<"func">());
    py::object written;
    // Only a Name or an Attribute callee is read; a subscript, a call or any other callee answers
    // false.
    if (is_a(func, Attribute))
        written = func.attr(name<"attrname">());
    else if (is_a(func, Name))
        written = func.attr(name<"name">());
    else
        return false;
    if (!PyUnicode_Check(written.ptr())) return false;
    Py_ssize_t length = PyUnicode_GET_LENGTH(written.ptr());
    // The first character that is not an underscore decides: "_Float4Field" answers true at "F",
    // "save" false at "s", and a name made only of underscores ends the loop and answers false.
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(written.ptr(), i);
        if (c != '_') return Py_UNICODE_ISUPPER(c);
    }
    return false;
}

namespace {

bool starts_with(const std::string &text, const std::string &prefix) {
    // compare clamps to text's length, so a text shorter than prefix is never equal to it.
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

bool loads_from_standard_library(py::handle module) {
    const py::handle MANAGER = imported<"astroid", "MANAGER">();
    const py::handle AstroidImportError =
        imported<"astroid.exceptions", "AstroidImportError">();
    const py::handle standard_names = imported<"sys", "stdlib_module_names">();
    const py::handle std_dirs = imported<"astroid.modutils", "STD_LIB_DIRS">();
    const py::handle ext_dirs = imported<"astroid.modutils", "EXT_LIB_DIRS">();
    auto dotted = as_string(module);
    if (!dotted) return false;
    // Only the top package is tested: "os.path" gives "os"; find answers npos for a name without
    // dots, and substr then takes the whole name.
    py::str top(dotted->substr(0, dotted->find('.')));
    int standard = PySequence_Contains(standard_names.ptr(), top.ptr());
    if (standard < 0) throw py::error_already_set();
    if (!standard) return false;
    py::object spec;
    try {
        // Asks where astroid would load top from, its own search path included; AstroidImportError
        // means it finds no such module.
        spec = MANAGER.attr(name<"file_from_module_name">())(top, py::none());
    } catch (py::error_already_set &e) {
        if (!e.matches(AstroidImportError)) throw;
        return false;
    }
    // location is None for a builtin or frozen module, which as_string turns into nullopt.
    auto location = as_string(spec.attr(name<"location">()));
    if (!location) {
        // Compiled into the interpreter, or frozen.
        auto kind = as_string(spec.attr(name<"type">()).attr(name<"name">()));
        return kind && (*kind == "C_BUILTIN" || *kind == "PY_FROZEN");
    }
    // A virtual environment's lib directory counts as the library's and holds
    // site-packages.
    if (location->find("/site-packages/") != std::string::npos ||
        location->find("/dist-packages/") != std::string::npos)
        return false;
    // EXT_LIB_DIRS is tested first, so a location under both counts as not the library's; the
    // appended "/" keeps /usr/lib/python3 from matching /usr/lib/python3x.
    for (py::handle dir : py::iter(ext_dirs))
        if (auto ext = as_string(dir); ext && starts_with(*location, *ext + "/"))
            return false;
    for (py::handle dir : py::iter(std_dirs))
        if (auto std = as_string(dir); std && starts_with(*location, *std + "/"))
            return true;
    // A location under neither list belongs to the project or a third party.
    return false;
}

bool from_standard_library(py::handle expr) {
    const py::handle Attribute = imported<"astroid.nodes", "Attribute">();
    const py::handle Name = imported<"astroid.nodes", "Name">();
    const py::handle Import = imported<"astroid.nodes", "Import">();
    const py::handle ImportFrom = imported<"astroid.nodes", "ImportFrom">();
    const py::handle Module = imported<"astroid.nodes", "Module">();
    py::object base = py::reinterpret_borrow<py::object>(expr);
    // Attribute chains are walked down to their base: for os.path.join the base is the Name os.
    while (is_a(base, Attribute))
        base = base.attr(name<"expr">());
    if (!is_a(base, Name)) return false;
    py::object written = base.attr(name<"name">());
    // lookup answers (scope, bindings): the scope the name resolves in and the nodes that bind it
    // there.
    py::tuple found = base.attr(name<"lookup">())(written);
    py::object scope = found[0], bindings = found[1];
    // A name with no binding at all answers false.
    if (!truthy(bindings)) return false;
    // A name resolved in the builtins module, ValueError say, counts as the library's without
    // looking at its bindings.
    if (is_a(scope, Module)) {
        auto module_name = as_string(scope.attr(name<"name">()));
        if (module_name && *module_name == "builtins") return true;
    }
    // Every binding has to be a standard import; a single project binding among them answers
    // false.
    for (py::handle binding : py::iter(bindings)) {
        py::object module;
        if (is_a(binding, ImportFrom)) {
            // A relative import (level above zero) names a module of the project.
            if (truthy(binding.attr(name<"level">()))) return false; // the project's
            module = binding.attr(name<"modname">());
        } else if (is_a(binding, Import)) {
            try {
                // real_name maps an alias back to what was imported: for `import os.path as p` and
                // the written name p it answers "os.path".
                module = binding.attr(name<"real_name">())(written);
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_Exception)) throw;
                return false; // no module to tell: inference decides
            }
        } else {
            return false; // a class, function or assignment of the project
        }
        if (!loads_from_standard_library(module)) return false;
    }
    return true;
}

namespace {
py::handle meta_module() {
    return imported<"vorlane.staticanalysis.meta">();
}
} // namespace

py::object begin_fresh_call(py::handle project_root) {
    return meta_module().attr(name<"forget_stale_modules">())(project_root);
}

void end_fresh_call(py::handle text_trees, py::handle started) {
    meta_module().attr(name<"release_call_leftovers">())(text_trees, started);
}

// If acquire throws, the constructor fails, the destructor never runs and nothing is released.
CallTurn::CallTurn() : lock_(meta_module().attr(name<"call_lock">())) {
    // RLock.acquire waits with the interpreter lock released, and a signal's exception
    // (KeyboardInterrupt) ends the wait.
    call_method(lock_, name<"acquire">());
}

CallTurn::~CallTurn() {
    // One release per construction matches the one count the constructor took on the reentrant
    // lock.
    call_from_destructor(lock_, name<"release">());
}

py::object path_text(py::handle path) {
    // A str is answered unchanged; bytes and os.PathLike go through os.fsdecode, so
    // pathlib.Path("a") answers "a"; anything else is answered as it is.
    if (PyUnicode_Check(path.ptr())) return borrow(path);
    const py::handle PathLike = imported<"os", "PathLike">();
    const py::handle fsdecode = imported<"os", "fsdecode">();
    if (PyBytes_Check(path.ptr()) || support::isinstance(path, PathLike))
        return fsdecode(path);
    return borrow(path);
}

py::object lazy_iterator(std::function<py::object()> next_item) {
    // py::cast moves the state into a new Python object of this module's _LazyIterator type, which
    // init_module must have registered first.
    return py::cast(LazyIterator{std::move(next_item)});
}

py::object lazy_iter(std::function<py::object()> start) {
    // The iterator and the started flag live in shared_ptrs because the lambda is not mutable: its
    // captured copies are const, while the objects they point to can still change.
    auto iterator = std::make_shared<py::object>();
    auto started = std::make_shared<bool>(false);
    return lazy_iterator([start = std::move(start), iterator, started]() -> py::object {
        // start() runs only at the first next(), never when lazy_iter itself is called.
        if (!*started) {
            *started = true;
            *iterator = py::iter(start());
        }
        // PyIter_Next answers null both at the end and on error; PyErr_Occurred tells the two
        // apart.
        PyObject *item = PyIter_Next(iterator->ptr());
        if (item) return py::reinterpret_steal<py::object>(item);
        if (PyErr_Occurred()) throw py::error_already_set();
        // An empty object tells LazyIterator::next that the end has come, so it closes and raises
        // StopIteration.
        return py::object();
    });
}

} // namespace support
