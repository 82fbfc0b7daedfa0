// The token layer under every tree the package builds: asttokens' tokenizer and token
// marker, reproduced natively.
//
// asttokens tokenises with the standard library's pure-Python tokenizer and marks each
// node from Python methods: on a file of a megabyte that costs several times the parse,
// and every snippet, every suggestion and every settings parse goes through it. The
// same two steps run here, token for token and mark for mark: the stdlib tokenizer's
// loop (its own compiled patterns decide every token that the plain ASCII cases below
// do not), asttokens' merging of identifier pieces, and its marking visit with each
// per-class adjustment. The tests compare every token and mark with asttokens' own.
#include "tokens.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using support::borrow;
using support::call_method;
using support::name;
using support::steal;

// Every handle and number here is filled by load_token_libs before T is set. The Tokenizer and
// Marker read them only through T, so neither may run before ast_tokens_class has loaded them.
struct TokenLibs {
    // pseudo_match is the bound match method of tokenize's compiled PseudoToken pattern. compile
    // is tokenize's _compile, used again here to build the end pattern of each string that spans
    // rows.
    py::handle Token, ASTTokens, ASTTextBase, pseudo_match, compile, endpats,
        single_quoted, triple_quoted, TokenError, expect_token, stmt_class_names,
        Number, AST;
    // Interned strings reused as the text of DEDENT, ENDMARKER, implicit NEWLINE and newline
    // tokens, so emit does not build a new str for each of them.
    py::handle empty, newline;
    // Type numbers are read from the token module at load time rather than written here, so they
    // follow the running interpreter's numbering.
    int NAME, NUMBER, STRING, NEWLINE, INDENT, DEDENT, OP, COMMENT, NL, ERRORTOKEN,
        ENDMARKER, ENCODING;
};
// Stays null until load_token_libs has loaded every entry; it is set once and never freed.
const TokenLibs *T = nullptr;

// Tokens and marks are hundreds of thousands of new tuples and attributes on a large
// file, and every few hundred of them would start a collection that walks the whole
// tree just built; none of them can form a cycle, so collections wait until the end.
struct CollectionPause {
    // PyGC_Disable returns the previous state, 1 when collection was on. Remembering it means a
    // pause nested in another pause, or a collector the caller had already turned off, is left off
    // when this one ends.
    bool was_enabled = PyGC_Disable() == 1;
    CollectionPause() = default;
    // A copy would run the destructor twice and could turn collection back on while the original
    // still expects it off.
    CollectionPause(const CollectionPause &) = delete;
    CollectionPause &operator=(const CollectionPause &) = delete;
    // Runs on every exit from the enclosing scope, including an exception out of tokenising or
    // marking, so collection is restored even on failure.
    ~CollectionPause() {
        if (was_enabled) PyGC_Enable();
    }
};

// One token as tokenize's TokenInfo holds it.
struct RawToken {
    // A number from the token module, held as the value read from T.
    int type;
    // A str object shared with the token that is built later; make_tokens hands this reference
    // over by release.
    py::object string;
    // Rows count from 1. Columns are code-point offsets within the row, not byte offsets.
    Py_ssize_t srow, scol, erow, ecol;
    // The row or rows the token came from. For a string spanning rows, this is all of them joined.
    py::object line;
};

// Returns a new str for code points [start, end) of text; steal takes ownership of the new
// reference.
py::object substring(py::handle text, Py_ssize_t start, Py_ssize_t end) {
    return steal(PyUnicode_Substring(text.ptr(), start, end));
}

// Uses the same (message, (row, col)) arguments as the stdlib tokenizer, so a caller catching
// tokenize.TokenError sees the same error either way.
[[noreturn]] void raise_token_error(const char *message, Py_ssize_t row,
                                    Py_ssize_t col) {
    PyErr_SetObject(T->TokenError.ptr(),
                    py::make_tuple(message, py::make_tuple(row, col)).ptr());
    throw py::error_already_set();
}

// Only ASCII letters, digits and '_' count here. Any code point from 128 up is left to the pattern
// path below.
bool is_ascii_word(Py_UCS4 c) {
    return c < 128 && (std::isalnum(static_cast<int>(c)) || c == '_');
}

// The c != 0 test matters because strchr also finds the terminating NUL. 0 is used below to mean
// "no next character", and in(0, "\r\n") must be false.
bool in(Py_UCS4 c, const char *chars) {
    return c != 0 && c < 128 && std::strchr(chars, static_cast<int>(c)) != nullptr;
}

// tokenize.generate_tokens over io.StringIO(text).readline: rows end at "\n" only.
class Tokenizer {
public:
    // Holds the text as a borrowed handle, so the caller must keep it alive until run returns.
    explicit Tokenizer(py::handle text) : text(text) {}

    // One pass over the text. The read position and the token vector are consumed by the pass
    // (tokens is moved out at the end), so each Tokenizer runs once.
    std::vector<RawToken> run() {
        Py_ssize_t lnum = 0, parenlev = 0;
        bool continued = false, needcont = false;
        // contstr is the string text gathered so far, contline the rows it spans, and endprog the
        // compiled pattern that closes it.
        py::object contstr, contline, endprog; // contstr set: inside a string
        Py_ssize_t strstart_row = 0, strstart_col = 0;
        // The stack starts at column 0. That level is never popped, because a row's column is
        // never below 0.
        std::vector<Py_ssize_t> indents{0};
        py::object last_line = borrow(T->empty), line = borrow(T->empty);
        while (true) {
            // The row before the empty one that ends the loop, needed after the loop for the
            // implicit NEWLINE.
            last_line = line;
            // readline returns the empty string at the end of the text; each branch below detects
            // it as max == 0.
            line = readline();
            ++lnum;
            PyObject *l = line.ptr();
            Py_ssize_t pos = 0, max = PyUnicode_GET_LENGTH(l);
            int kind = PyUnicode_KIND(l);
            const void *data = PyUnicode_DATA(l);
            // Reads the row's characters through its own kind and data, which stay valid while
            // line holds the row.
            auto at = [&](Py_ssize_t i) { return PyUnicode_READ(kind, data, i); };
            // Inside an open string, this row either closes it, ends a backslash-continued
            // single-quoted string as an error, or is appended whole.
            if (contstr) {
                // Running out of text inside a string is reported at the row and column where the
                // string began.
                if (max == 0)
                    raise_token_error("EOF in multi-line string", strstart_row,
                                      strstart_col);
                // The end pattern is matched from column 0 of this row, because the string
                // continues from the previous row.
                py::object endmatch = endprog.attr("match")(line);
                if (!endmatch.is_none()) {
                    Py_ssize_t end = endmatch.attr("end")(0).cast<Py_ssize_t>();
                    pos = end;
                    // The STRING token spans from the original start to the closing quote on this
                    // row, and its line is every row it covers.
                    emit(T->STRING, contstr + substring(line, 0, end), strstart_row,
                         strstart_col, lnum, end, contline + line);
                    contstr = py::object();
                    needcont = false;
                    contline = py::object();
                } else if (needcont && !ends_with(line, "\\\n") &&
                           !ends_with(line, "\\\r\n")) {
                    emit(T->ERRORTOKEN, contstr + line, strstart_row, strstart_col,
                         lnum, max, contline);
                    contstr = py::object();
                    contline = py::object();
                    continue;
                } else {
                    contstr = contstr + line;
                    contline = contline + line;
                    continue;
                }
            } else if (parenlev == 0 && !continued) { // a new statement
                // An empty row means the text is exhausted.
                if (max == 0) break;
                Py_ssize_t column = 0;
                for (; pos < max; ++pos) {
                    Py_UCS4 c = at(pos);
                    if (c == ' ')
                        column += 1;
                    else if (c == '\t')
                        column = (column / 8 + 1) * 8;
                    else if (c == '\f')
                        column = 0;
                    else
                        break;
                }
                // A final row of only blanks with no newline ends tokenising, with no NL for it.
                if (pos == max) break;
                Py_UCS4 c = at(pos);
                // Comment rows and blank rows emit COMMENT and NL but no INDENT or DEDENT, so they
                // never change the indentation stack.
                if (in(c, "#\r\n")) { // a comment or a blank row
                    if (c == '#') {
                        Py_ssize_t end = max;
                        // The comment excludes its line ending, which becomes the NL. For example,
                        // "# x\r\n" gives COMMENT "# x" and NL "\r\n".
                        while (end > pos && in(at(end - 1), "\r\n"))
                            --end;
                        emit(T->COMMENT, substring(line, pos, end), lnum, pos, lnum,
                             end, line);
                        pos = end;
                    }
                    emit(T->NL, substring(line, pos, max), lnum, pos, lnum, max, line);
                    continue;
                }
                // A deeper row pushes exactly one level, and its leading blanks become the INDENT
                // token.
                if (column > indents.back()) {
                    indents.push_back(column);
                    emit(T->INDENT, substring(line, 0, pos), lnum, 0, lnum, pos, line);
                }
                // A shallower row pops one level per DEDENT: with levels [0, 4, 8] and column 0,
                // two DEDENTs are emitted. Column 2 matches no level and raises.
                while (column < indents.back()) {
                    if (std::find(indents.begin(), indents.end(), column) ==
                        indents.end()) {
                        // IndentationError arguments laid out as the stdlib tokenizer gives them:
                        // the message, then (filename, row, offset, text).
                        PyErr_SetObject(
                            PyExc_IndentationError,
                            py::make_tuple(
                                "unindent does not match any outer indentation level",
                                py::make_tuple("<tokenize>", lnum, pos, line))
                                .ptr());
                        throw py::error_already_set();
                    }
                    indents.pop_back();
                    emit(T->DEDENT, borrow(T->empty), lnum, pos, lnum, pos, line);
                }
            } else { // a continued statement
                // Inside brackets or after a backslash, running out of text is an error. continued
                // is cleared because a backslash continues only to the next row.
                if (max == 0) raise_token_error("EOF in multi-line statement", lnum, 0);
                continued = false;
            }

            // Scans the rest of the row one token per iteration. pos always moves forward, so the
            // loop ends.
            while (pos < max) {
                // The plain ASCII cases, decided as the pseudo-token pattern would.
                Py_ssize_t p = pos;
                while (p < max && in(at(p), " \f\t"))
                    ++p;
                // Trailing blanks give no token. pos jumps to the row's end, just as an empty
                // pattern match would leave it.
                if (p == max) { // blanks up to the row's end: an empty match
                    pos = max;
                    continue;
                }
                Py_UCS4 c = at(p), next = p + 1 < max ? at(p + 1) : 0;
                // The fast path for a name. If the word is followed by a quote or by a non-ASCII
                // character, it may be a string prefix (as in b"x") or an identifier that
                // continues, so it falls through to the pattern.
                if (is_ascii_word(c) && !std::isdigit(static_cast<int>(c))) {
                    Py_ssize_t q = p + 1;
                    while (q < max && is_ascii_word(at(q)))
                        ++q;
                    Py_UCS4 after = q < max ? at(q) : 0;
                    if (after < 128 && after != '\'' && after != '"') { // no prefix
                        emit(T->NAME, substring(line, p, q), lnum, p, lnum, q, line);
                        pos = q;
                        continue;
                    }
                } else if (c < 128 && std::isdigit(static_cast<int>(c))) {
                    Py_ssize_t q = p;
                    bool zeros = true;
                    while (q < max && at(q) < 128 &&
                           std::isdigit(static_cast<int>(at(q)))) {
                        zeros = zeros && at(q) == '0';
                        ++q;
                    }
                    Py_UCS4 after = q < max ? at(q) : 0;
                    if (!in(after, "_.eEjJxXoObB") && (c != '0' || zeros)) {
                        emit(T->NUMBER, substring(line, p, q), lnum, p, lnum, q, line);
                        pos = q;
                        continue;
                    }
                } else if (in(c, "([{)]},;~") ||
                           (c == '.' && next != '.' &&
                            !(next < 128 && std::isdigit(static_cast<int>(next)))) ||
                           (in(c, ":=") && next != '=')) {
                    // The bracket depth decides whether a row end is NEWLINE or NL, so every
                    // opener and closer must be counted on both paths.
                    if (in(c, "([{")) ++parenlev;
                    if (in(c, ")]}")) --parenlev;
                    emit(T->OP, substring(line, p, p + 1), lnum, p, lnum, p + 1, line);
                    pos = p + 1;
                    continue;
                } else if (c == '\n') {
                    emit(parenlev > 0 ? T->NL : T->NEWLINE, borrow(T->newline), lnum, p,
                         lnum, p + 1, line);
                    pos = p + 1;
                    continue;
                }

                // Everything else through tokenize's own pattern and steps.
                py::object pseudomatch = T->pseudo_match(line, pos);
                // Where no token can start, one character becomes an ERRORTOKEN and scanning
                // resumes at the next character.
                if (pseudomatch.is_none()) {
                    emit(T->ERRORTOKEN, substring(line, pos, pos + 1), lnum, pos, lnum,
                         pos + 1, line);
                    pos += 1;
                    continue;
                }
                py::tuple span = pseudomatch.attr("span")(1);
                Py_ssize_t start = span[0].cast<Py_ssize_t>(),
                           end = span[1].cast<Py_ssize_t>();
                pos = end;
                // The pattern can match blanks alone; the group is then empty and no token is
                // emitted.
                if (start == end) continue;
                py::object token = substring(line, start, end);
                Py_UCS4 initial = at(start);
                // A number starts with a digit, or with '.' when more follows and the token is not
                // "...", as in ".5".
                if ((initial < 128 && std::isdigit(static_cast<int>(initial))) ||
                    (initial == '.' && end - start != 1 && !str_is(token, "..."))) {
                    emit(T->NUMBER, token, lnum, start, lnum, end, line);
                } else if (in(initial, "\r\n")) {
                    emit(parenlev > 0 ? T->NL : T->NEWLINE, token, lnum, start, lnum,
                         end, line);
                } else if (initial == '#') {
                    emit(T->COMMENT, token, lnum, start, lnum, end, line);
                } else if (support::contains(T->triple_quoted, token)) {
                    // endpats maps each opener to the pattern of its close.
                    endprog = T->compile(T->endpats[token]);
                    py::object endmatch = endprog.attr("match")(line, pos);
                    if (!endmatch.is_none()) { // all on one row
                        pos = endmatch.attr("end")(0).cast<Py_ssize_t>();
                        emit(T->STRING, substring(line, start, pos), lnum, start, lnum,
                             pos, line);
                    } else { // over several rows
                        strstart_row = lnum;
                        strstart_col = start;
                        contstr = substring(line, start, max);
                        contline = line;
                        break;
                    }
                } else if (quoted_prefix(token)) {
                    if (at(end - 1) == '\n') { // a string continued by a backslash
                        strstart_row = lnum;
                        strstart_col = start;
                        endprog = T->compile(single_end_pattern(token));
                        contstr = substring(line, start, max);
                        needcont = true;
                        contline = line;
                        break;
                    }
                    emit(T->STRING, token, lnum, start, lnum, end, line);
                } else if (is_identifier_start(initial)) {
                    emit(T->NAME, token, lnum, start, lnum, end, line);
                } else if (initial == '\\') {
                    continued = true;
                } else {
                    if (in(initial, "([{")) ++parenlev;
                    if (in(initial, ")]}")) --parenlev;
                    emit(T->OP, token, lnum, start, lnum, end, line);
                }
            }
        }
        // An implicit NEWLINE when the text does not end with one.
        Py_ssize_t last_size = PyUnicode_GET_LENGTH(last_line.ptr());
        if (last_size > 0 &&
            !in(PyUnicode_READ_CHAR(last_line.ptr(), last_size - 1), "\r\n") &&
            !support::truthy(last_line.attr("strip")().attr("startswith")("#")))
            emit(T->NEWLINE, borrow(T->empty), lnum - 1, last_size, lnum - 1,
                 last_size + 1, borrow(T->empty));
        // One DEDENT for each level still open, leaving out the base level 0.
        for (size_t i = 1; i < indents.size(); ++i)
            emit(T->DEDENT, borrow(T->empty), lnum, 0, lnum, 0, borrow(T->empty));
        emit(T->ENDMARKER, borrow(T->empty), lnum, 0, lnum, 0, borrow(T->empty));
        // The vector is moved out, which leaves this Tokenizer without tokens.
        return std::move(tokens);
    }

private:
    py::handle text;
    Py_ssize_t next_row_start = 0;
    std::vector<RawToken> tokens;

    // Reads like io.StringIO.readline: each row keeps its "\n", and only "\n" splits rows, so a
    // lone "\r" stays inside a row.
    py::object readline() {
        Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
        if (next_row_start >= size) return borrow(T->empty);
        Py_ssize_t found =
            PyUnicode_FindChar(text.ptr(), '\n', next_row_start, size, 1);
        // PyUnicode_FindChar returns -2 on error and -1 when no "\n" is left; in the second case
        // the row runs to the end of the text.
        if (found == -2) throw py::error_already_set();
        Py_ssize_t end = found < 0 ? size : found + 1;
        py::object row = substring(text, next_row_start, end);
        next_row_start = end;
        return row;
    }

    void emit(int type, py::object string, Py_ssize_t srow, Py_ssize_t scol,
              Py_ssize_t erow, Py_ssize_t ecol, py::object line) {
        tokens.push_back(
            {type, std::move(string), srow, scol, erow, ecol, std::move(line)});
    }

    static bool str_is(py::handle s, const char *ascii) {
        return PyUnicode_CompareWithASCIIString(s.ptr(), ascii) == 0;
    }

    // Compares code points, so the text may be of any Unicode kind. ascii must hold only ASCII
    // characters.
    static bool ends_with(py::handle s, const char *ascii) {
        Py_ssize_t n = static_cast<Py_ssize_t>(std::strlen(ascii)),
                   size = PyUnicode_GET_LENGTH(s.ptr());
        if (size < n) return false;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (PyUnicode_READ_CHAR(s.ptr(), size - n + i) !=
                static_cast<Py_UCS4>(ascii[i]))
                return false;
        return true;
    }

    // token[:n], clamped to the token's length as Python slicing is.
    static py::object prefix(py::handle token, Py_ssize_t n) {
        Py_ssize_t size = PyUnicode_GET_LENGTH(token.ptr());
        return substring(token, 0, std::min(n, size));
    }

    // initial in single_quoted or token[:2] in single_quoted or token[:3] in ...
    static bool quoted_prefix(py::handle token) {
        // Lengths 1 to 3 allow at most two prefix letters before the quote.
        for (Py_ssize_t n = 1; n <= 3; ++n)
            if (support::contains(T->single_quoted, prefix(token, n))) return true;
        return false;
    }

    // endpats.get(initial) or endpats.get(token[1]) or endpats.get(token[2])
    static py::object single_end_pattern(py::handle token) {
        for (Py_ssize_t i = 0; i < 3; ++i) {
            py::object key = steal(PySequence_GetItem(token.ptr(), i));
            // The returned reference is borrowed. A null result with no error means the key is
            // absent, and an entry whose value is falsy is passed over, as the chained "or" does.
            PyObject *found = PyDict_GetItemWithError(T->endpats.ptr(), key.ptr());
            if (found && PyObject_IsTrue(found)) return borrow(found);
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        // Returned when none of the three characters has a truthy entry.
        return py::none();
    }

    static bool is_identifier_start(Py_UCS4 c) {
        // A one-character str, so the check follows Python's own identifier rules.
        py::object s = steal(PyUnicode_FromOrdinal(static_cast<int>(c)));
        return PyUnicode_IsIdentifier(s.ptr()) == 1;
    }
};

// asttokens' patched_generate_tokens: a run of touching NAME, NUMBER and ERRORTOKEN
// tokens on one row that holds an ERRORTOKEN is one NAME (identifiers the stdlib
// tokenizer splits).
std::vector<RawToken> merge_identifier_pieces(std::vector<RawToken> raw) {
    std::vector<RawToken> out;
    out.reserve(raw.size());
    std::vector<RawToken> group;
    auto flush = [&] {
        bool has_error = false, one_row = true;
        for (const RawToken &t : group)
            has_error = has_error || t.type == T->ERRORTOKEN;
        // Lines are compared by value. A group of tokens from different lines is passed through
        // unmerged.
        for (size_t i = 1; has_error && one_row && i < group.size(); ++i) {
            int same = PyObject_RichCompareBool(group[i].line.ptr(),
                                                group.front().line.ptr(), Py_EQ);
            if (same < 0) throw py::error_already_set();
            one_row = same == 1;
        }
        if (!has_error || !one_row) {
            for (RawToken &t : group)
                out.push_back(std::move(t));
        } else {
            py::list parts;
            for (const RawToken &t : group)
                parts.append(t.string);
            // The merged NAME starts where the first piece starts, ends where the last piece ends,
            // and takes the first piece's line.
            out.push_back({T->NAME, py::str("").attr("join")(parts), group.front().srow,
                           group.front().scol, group.back().erow, group.back().ecol,
                           group.front().line});
        }
        group.clear();
    };
    // A token that cannot join first closes the open group, then follows it in the output, so the
    // order of tokens is kept.
    for (RawToken &tok : raw) {
        bool joins =
            tok.type == T->NAME || tok.type == T->ERRORTOKEN || tok.type == T->NUMBER;
        if (joins && (group.empty() || (group.back().erow == tok.srow &&
                                        group.back().ecol == tok.scol))) {
            group.push_back(std::move(tok));
        } else {
            flush();
            out.push_back(std::move(tok));
        }
    }
    // Flushes the group still open at the end.
    flush();
    return out;
}

// Offsets of each row's first character, as asttokens' LineNumbers finds them.
std::vector<Py_ssize_t> row_offsets(py::handle text) {
    // Entry k is the offset at which row k + 1 starts. Text ending in "\n" gets one more entry,
    // equal to its size; for "a\n" this gives [0, 2].
    std::vector<Py_ssize_t> offsets{0};
    PyObject *t = text.ptr();
    Py_ssize_t size = PyUnicode_GET_LENGTH(t);
    int kind = PyUnicode_KIND(t);
    const void *data = PyUnicode_DATA(t);
    for (Py_ssize_t i = 0; i < size; ++i)
        if (PyUnicode_READ(kind, data, i) == '\n') offsets.push_back(i + 1);
    return offsets;
}

// LineNumbers.line_to_offset
Py_ssize_t line_to_offset(const std::vector<Py_ssize_t> &rows, Py_ssize_t size,
                          Py_ssize_t line, Py_ssize_t column) {
    // Rows are counted from 1. With rows [0, 2, 4] and size 4, (2, 1) gives 3, (5, 0) gives 4, and
    // (2, 9) gives 4: a column past its row's end is capped only by the text's size.
    line -= 1;
    if (line >= static_cast<Py_ssize_t>(rows.size())) return size;
    if (line < 0) return 0;
    return std::min(rows[line] + std::max<Py_ssize_t>(0, column), size);
}

py::object position(Py_ssize_t row, Py_ssize_t col) {
    return steal(Py_BuildValue("(nn)", row, col));
}

// asttokens' Token tuples of text, indexed and with their character offsets.
py::list make_tokens(py::handle text) {
    // Tokenise first, then merge the identifier pieces; the offsets are taken from the merged
    // tokens.
    std::vector<RawToken> raw = merge_identifier_pieces(Tokenizer(text).run());
    std::vector<Py_ssize_t> rows = row_offsets(text);
    Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
    py::list out(raw.size());
    // Each Token is allocated directly as a tuple subtype of 8 items rather than built through its
    // constructor. The Marker reads item 6 as the start offset, and marks_of reads item 5 as the
    // index.
    auto *type = reinterpret_cast<PyTypeObject *>(T->Token.ptr());
    for (size_t i = 0; i < raw.size(); ++i) {
        RawToken &t = raw[i];
        PyObject *token = type->tp_alloc(type, 8); // a namedtuple: a tuple subtype
        if (!token) throw py::error_already_set();
        // Items in order: type, string, start, end, line, index, start offset, end offset. The
        // offsets are character offsets into the text, taken from line_to_offset.
        PyObject *items[8] = {
            PyLong_FromLong(t.type),
            t.string.release().ptr(),
            position(t.srow, t.scol).release().ptr(),
            position(t.erow, t.ecol).release().ptr(),
            t.line.release().ptr(),
            PyLong_FromSsize_t(static_cast<Py_ssize_t>(i)),
            PyLong_FromSsize_t(line_to_offset(rows, size, t.srow, t.scol)),
            PyLong_FromSsize_t(line_to_offset(rows, size, t.erow, t.ecol)),
        };
        // PyTuple_SET_ITEM steals each reference, which is why string and line were released into
        // the array.
        for (int k = 0; k < 8; ++k)
            PyTuple_SET_ITEM(token, k, items[k]);
        // out was created with raw.size() empty slots. PyList_SET_ITEM fills each slot and steals
        // the token's reference.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), token);
    }
    return out;
}

// How asttokens adjusts a node of a class after its children: its visit_<name> method,
// looked up by the lower-cased class name.
enum class Adjust {
    // For classes that have no adjustment after their children.
    none,
    attribute,
    def,
    async_def,
    call,
    following_parens,
    subscript,
    slice,
    tuple,
    str,
    num,
    constant,
    keyword,
    starred,
    assign_name,
    async_,
    comprehension,
    if_
};

// Looked up once per node type. stmt means the class name is in stmt_class_names; ast_node means
// the node is an ast.AST instance, which is how an astroid Slice is told apart from an ast one.
struct ClassFacts {
    Adjust adjust;
    bool stmt, module, slice_name, ast_node;
};

// Names are compared lower-cased, so "AssignAttr" matches "assignattr". The linear search runs
// only once per class, since facts_cache holds the result.
Adjust adjust_of(const std::string &lowered) {
    static const std::pair<const char *, Adjust> table[] = {
        {"attribute", Adjust::attribute},
        {"assignattr", Adjust::attribute},
        {"delattr", Adjust::attribute},
        {"classdef", Adjust::def},
        {"functiondef", Adjust::def},
        {"asyncfunctiondef", Adjust::async_def},
        {"call", Adjust::call},
        {"matchclass", Adjust::following_parens},
        {"subscript", Adjust::subscript},
        {"slice", Adjust::slice},
        {"tuple", Adjust::tuple},
        {"str", Adjust::str},
        {"joinedstr", Adjust::str},
        {"bytes", Adjust::str},
        {"num", Adjust::num},
        {"const", Adjust::constant},
        {"constant", Adjust::constant},
        {"keyword", Adjust::keyword},
        {"starred", Adjust::starred},
        {"assignname", Adjust::assign_name},
        {"asyncfor", Adjust::async_},
        {"asyncwith", Adjust::async_},
        {"comprehension", Adjust::comprehension},
        {"if", Adjust::if_},
    };
    for (auto &[name, adjust] : table)
        if (lowered == name) return adjust;
    return Adjust::none;
}

// Never a valid index, since every index kept here comes through wrap and is 0 or more.
constexpr Py_ssize_t NO_TOKEN = -1;

// asttokens' MarkTokens over an astroid tree, on the token list of an ASTTokens.
class Marker {
public:
    // Copies each token's type, start offset and string as plain arrays, so the visit can compare
    // tokens without Python calls. The strings are borrowed and stay alive through the tokens
    // reference.
    Marker(py::handle tokens_list, py::handle text) : tokens(borrow(tokens_list)) {
        n = PyList_GET_SIZE(tokens.ptr());
        types.resize(n);
        strings.resize(n);
        ops.resize(n);
        starts.resize(n);
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *token = PyList_GET_ITEM(tokens.ptr(), i);
            types[i] = static_cast<int>(PyLong_AsLong(PyTuple_GET_ITEM(token, 0)));
            strings[i] = PyTuple_GET_ITEM(token, 1);
            starts[i] = PyLong_AsSsize_t(PyTuple_GET_ITEM(token, 6));
            // ops holds the character of each one-character OP and 0 for every other token, so
            // op(i, c) is a single comparison.
            if (types[i] == T->OP && PyUnicode_GET_LENGTH(strings[i]) == 1)
                ops[i] = static_cast<char>(PyUnicode_READ_CHAR(strings[i], 0));
        }
        // Errors from the PyLong conversions in the loop are checked once, here.
        if (PyErr_Occurred()) throw py::error_already_set();
        this->text = borrow(text);
        rows = row_offsets(text);
        // In an ASCII text, UTF-8 columns equal code-point columns, which lets from_utf8_col skip
        // its tables.
        ascii = PyUnicode_IS_ASCII(text.ptr());
    }

    // Depth-first with an explicit stack, so deep trees do not use up the C stack. Each node is
    // pushed twice: first it is looked up and its children are queued; then, once every child is
    // marked, after runs.
    void visit_tree(py::handle root) {
        struct Step {
            py::object node, children;
            Py_ssize_t parent_token, token;
            bool entered;
        };
        std::vector<Step> stack;
        // The root has no parent token; only a Module then gets a token of its own.
        stack.push_back({borrow(root), py::object(), NO_TOKEN, NO_TOKEN, false});
        std::unordered_set<PyObject *> done; // a node reached twice would loop forever
        while (!stack.empty()) {
            Step step = std::move(stack.back());
            stack.pop_back();
            if (step.entered) {
                after(step.node, step.children, step.parent_token, step.token);
                continue;
            }
            // A node found twice is refused rather than visited again.
            if (!done.insert(step.node.ptr()).second)
                support::raise(PyExc_ValueError, "a node of the tree is reached twice");
            Py_ssize_t token = before(step.node);
            // Children inherit the nearest token found above them, to use when they find none of
            // their own.
            Py_ssize_t for_children = token != NO_TOKEN ? token : step.parent_token;
            py::object children = children_of(step.node);
            PyObject *list = children.ptr();
            stack.push_back({step.node, children, step.parent_token, token, true});
            // Children are pushed last to first, so they are taken off the stack in their own
            // order.
            for (Py_ssize_t i = PyList_GET_SIZE(list); i-- > 0;)
                stack.push_back({borrow(PyList_GET_ITEM(list, i)), py::object(),
                                 for_children, NO_TOKEN, false});
        }
    }

private:
    py::object tokens, text;
    Py_ssize_t n;
    std::vector<int> types;
    std::vector<PyObject *> strings;
    std::vector<char> ops;
    std::vector<Py_ssize_t> starts, rows;
    bool ascii;
    // For each row of a non-ASCII text, built on first use: a map from UTF-8 byte column to
    // code-point column.
    std::unordered_map<Py_ssize_t, std::vector<Py_ssize_t>> utf8_columns;
    // The (first, last) token indexes of each node marked in this visit, keyed by node pointer.
    // The nodes stay alive in the tree for the whole visit.
    std::unordered_map<PyObject *, std::pair<Py_ssize_t, Py_ssize_t>> marks;
    std::unordered_map<PyTypeObject *, ClassFacts> facts_cache;

    // --- the token list, as ASTTokens walks it

    [[noreturn]] static void index_error() {
        support::raise(PyExc_IndexError, "list index out of range");
    }

    // Follows Python list indexing: -1 becomes n - 1, and anything still out of range raises
    // IndexError. A walk past either end of the list therefore wraps or raises as the library's
    // own walk would.
    Py_ssize_t wrap(Py_ssize_t i) const { // a Python list index
        if (i < 0) i += n;
        if (i < 0 || i >= n) index_error();
        return i;
    }

    // NL, COMMENT and ENCODING are skipped by next and prev unless extra is set.
    bool non_coding(Py_ssize_t i) const {
        int t = types[i];
        return t == T->NL || t == T->COMMENT || t == T->ENCODING;
    }

    Py_ssize_t next(Py_ssize_t i, bool extra = false) const {
        for (Py_ssize_t j = i + 1;; ++j) {
            Py_ssize_t k = wrap(j);
            if (extra || !non_coding(k)) return k;
        }
    }

    // Because wrap is used, prev(0) is the last token, the ENDMARKER. Callers that must not wrap
    // test first > 0 beforehand.
    Py_ssize_t prev(Py_ssize_t i, bool extra = false) const {
        for (Py_ssize_t j = i - 1;; --j) {
            Py_ssize_t k = wrap(j);
            if (extra || !non_coding(k)) return k;
        }
    }

    bool string_is(Py_ssize_t i, const char *s) const {
        return PyUnicode_CompareWithASCIIString(strings[i], s) == 0;
    }

    bool match(Py_ssize_t i, int type, const char *s = nullptr) const {
        return types[i] == type && (!s || string_is(i, s));
    }

    bool op(Py_ssize_t i, char c) const { return ops[i] == c; }

    // Stops at the first match or at ENDMARKER. A backward search from index 0 wraps to ENDMARKER
    // and stops there.
    Py_ssize_t find(Py_ssize_t i, int type, const char *s, bool reverse = false) const {
        while (!match(i, type, s) && types[i] != T->ENDMARKER)
            i = reverse ? prev(i, true) : next(i, true);
        return i;
    }

    py::handle token_at(Py_ssize_t i) const { return PyList_GET_ITEM(tokens.ptr(), i); }

    // util.expect_token, which raises its own ValueError on a mismatch.
    void expect(Py_ssize_t i, int type, py::handle s = py::none()) const {
        // The check is done in C++. expect_token is called only on a mismatch, so its exception
        // and message are the library's own.
        if (!match(i, type) || (!s.is_none() && !borrow(strings[i]).equal(s)))
            T->expect_token(token_at(i), type, s);
    }

    // LineNumbers.from_utf8_col
    Py_ssize_t from_utf8_col(Py_ssize_t line, Py_ssize_t utf8_column) {
        Py_ssize_t count = static_cast<Py_ssize_t>(rows.size());
        Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
        Py_ssize_t first = line - 1 < 0 ? line - 1 + count : line - 1;
        if (first < 0 || first >= count) index_error();
        Py_ssize_t start = rows[first];
        // The row ends where the next row starts, or at the text's end for the last row, so the
        // row's length includes its "\n".
        Py_ssize_t end = line >= 0 && line < count ? rows[line] : size;
        if (line < 0) end = line + count >= 0 ? rows[line + count] : 0;
        Py_ssize_t length = std::max<Py_ssize_t>(0, end - start);
        if (ascii) return std::max<Py_ssize_t>(0, std::min(length, utf8_column));
        auto found = utf8_columns.find(line);
        if (found == utf8_columns.end()) {
            std::vector<Py_ssize_t> offsets;
            PyObject *t = text.ptr();
            // Each UTF-8 byte of a character maps to that character's column, and a final entry
            // stands for the row's end. For the row "é=1", the map is [0, 0, 1, 2, 3], so byte
            // column 3, the "1", gives column 2.
            for (Py_ssize_t i = 0; i < length; ++i) {
                Py_UCS4 c = PyUnicode_READ_CHAR(t, start + i);
                int bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
                for (int b = 0; b < bytes; ++b)
                    offsets.push_back(i);
            }
            offsets.push_back(length);
            found = utf8_columns.emplace(line, std::move(offsets)).first;
        }
        const std::vector<Py_ssize_t> &offsets = found->second;
        Py_ssize_t last = static_cast<Py_ssize_t>(offsets.size()) - 1;
        // Columns below 0 or past the row's end are clamped to the row's first or last entry.
        return offsets[std::max<Py_ssize_t>(0, std::min(last, utf8_column))];
    }

    // ASTTokens.get_token: the token holding the position, or the one before it.
    Py_ssize_t get_token(Py_ssize_t line, Py_ssize_t column) const {
        Py_ssize_t offset =
            line_to_offset(rows, PyUnicode_GET_LENGTH(text.ptr()), line, column);
        // upper_bound finds the first token starting after offset, and one step back is the last
        // token starting at or before it. With starts [0, 2, 3], offset 2 gives token 1.
        auto after = std::upper_bound(starts.begin(), starts.end(), offset);
        return wrap(static_cast<Py_ssize_t>(after - starts.begin()) - 1);
    }

    // --- the visit

    const ClassFacts &facts(py::handle node) {
        PyTypeObject *type = Py_TYPE(node.ptr());
        auto found = facts_cache.find(type);
        if (found != facts_cache.end()) return found->second;
        // tp_name may be "module.Class"; only the part after the last dot is compared.
        std::string name = type->tp_name;
        if (auto dot = name.rfind('.'); dot != std::string::npos)
            name.erase(0, dot + 1);
        std::string lowered = name;
        for (char &c : lowered)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ClassFacts f{adjust_of(lowered),
                     support::contains(T->stmt_class_names, py::str(name)),
                     name == "Module", name == "Slice",
                     PyObject_IsInstance(node.ptr(), T->AST.ptr()) == 1};
        return facts_cache.emplace(type, f).first->second;
    }

    py::object children_of(py::handle node) {
        // A JoinedStr handled as a string gets no children visited, so its parts are left unmarked
        // here.
        if (facts(node).adjust == Adjust::str && is_joined_str(node)) return py::list();
        // get_children's result is copied into a list, so visit_tree can index it and after can
        // walk it again.
        return steal(PySequence_List(call_method(node, name<"get_children">()).ptr()));
    }

    static bool is_joined_str(py::handle node) {
        std::string name = Py_TYPE(node.ptr())->tp_name;
        return name == "JoinedStr" || name.ends_with(".JoinedStr");
    }

    Py_ssize_t before(py::handle node) {
        Py_ssize_t token = NO_TOKEN;
        // Nodes without a position, or with a None col_offset, get no token here and take their
        // span from children or parent.
        py::object col = support::attr_or_none(node, name<"col_offset">());
        if (!col.is_none()) {
            py::object line = node.attr(name<"lineno">());
            if (!PyLong_Check(line.ptr()) || !PyLong_Check(col.ptr()))
                support::raise(PyExc_TypeError, "a node position that is not a number");
            Py_ssize_t row = line.cast<Py_ssize_t>();
            // col_offset is a UTF-8 byte column; it is turned into a code-point column before the
            // token is looked up.
            token = get_token(row, from_utf8_col(row, col.cast<Py_ssize_t>()));
        }
        // A Module with no position starts at row 1, column 0.
        if (token == NO_TOKEN && facts(node).module) token = get_token(1, 0);
        return token;
    }

    std::pair<Py_ssize_t, Py_ssize_t> marks_of(py::handle node) const {
        auto found = marks.find(node.ptr());
        // Nodes marked in this visit come from the map. Any other node's indexes are read from
        // item 5 of its first_token and last_token.
        if (found != marks.end()) return found->second;
        auto index = [&](py::handle name) {
            return py::object(node.attr(name)[py::int_(5)]).cast<Py_ssize_t>();
        };
        return {index(name<"first_token">()), index(name<"last_token">())};
    }

    bool is_empty_astroid_slice(py::handle node) {
        const ClassFacts &f = facts(node);
        // Only a Slice that is not an ast node, with no lower, upper or step, is left out of its
        // parent's span.
        if (!f.slice_name || f.ast_node) return false;
        return node.attr(name<"lower">()).is_none() &&
               node.attr(name<"upper">()).is_none() &&
               node.attr(name<"step">()).is_none();
    }

    // The span is the node's own token joined with every child's span. For example, in f(x) the
    // Call spans f to x; the open '(' then pulls in the ')' that follows x.
    void after(py::handle node, py::handle children, Py_ssize_t parent_token,
               Py_ssize_t token) {
        Py_ssize_t first = token, last = NO_TOKEN;
        for (py::handle child : children) {
            if (is_empty_astroid_slice(child)) continue;
            auto [child_first, child_last] = marks_of(child);
            if (first == NO_TOKEN || child_first < first) first = child_first;
            if (last == NO_TOKEN || child_last > last) last = child_last;
        }
        // With no token and no child span, the parent's token is used for both ends.
        if (first == NO_TOKEN) first = parent_token;
        if (last == NO_TOKEN) last = first;
        // The message is what Python would give for reading index from None, as the library's own
        // marking would fail here.
        if (first == NO_TOKEN)
            support::raise(PyExc_AttributeError,
                           "'NoneType' object has no attribute 'index'");
        const ClassFacts &f = facts(node);
        // A statement runs to just before its NEWLINE or ';'.
        if (f.stmt) last = find_last_in_stmt(last);
        std::tie(first, last) = expand_to_matching_pairs(first, last);
        auto [nfirst, nlast] = adjust(f.adjust, node, children, first, last);
        // Brackets are balanced again only if the class adjustment moved an end.
        if (nfirst != first || nlast != last)
            std::tie(nfirst, nlast) = expand_to_matching_pairs(nfirst, nlast);
        // The attributes hold the Token tuples themselves; marks keeps their indexes for the
        // parents still to be visited.
        if (PyObject_SetAttr(node.ptr(), name<"first_token">().ptr(),
                             token_at(nfirst).ptr()) < 0 ||
            PyObject_SetAttr(node.ptr(), name<"last_token">().ptr(),
                             token_at(nlast).ptr()) < 0)
            throw py::error_already_set();
        marks[node.ptr()] = {nfirst, nlast};
    }

    Py_ssize_t find_last_in_stmt(Py_ssize_t t) const {
        // Walks forward past non-coding tokens, then steps back to the last coding token. In "x =
        // 1  # c\n", it stops at NEWLINE and returns the "1", past the comment.
        while (!match(t, T->NEWLINE) && !op(t, ';') && types[t] != T->ENDMARKER)
            t = next(t, true);
        return prev(t);
    }

    std::pair<Py_ssize_t, Py_ssize_t> expand_to_matching_pairs(Py_ssize_t first,
                                                               Py_ssize_t last) const {
        std::string to_match_right, to_match_left;
        // Unmatched openers leave a stack of the closers they need, innermost last. A closer that
        // is not the innermost one needed is recorded as needing an opener to the left.
        for (Py_ssize_t i = first; i <= last; ++i) {
            if (non_coding(i)) continue;
            char c = ops[i];
            if (!c) continue;
            if (!to_match_right.empty() && c == to_match_right.back())
                to_match_right.pop_back();
            else if (c == '(' || c == '[' || c == '{')
                to_match_right.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
            else if (c == ')' || c == ']' || c == '}')
                to_match_left.push_back(c == ')' ? '(' : c == ']' ? '[' : '{');
        }
        // For each missing closer, innermost first, the token just after last is taken if it is
        // that closer, after skipping ',' and ':'.
        for (auto it = to_match_right.rbegin(); it != to_match_right.rend(); ++it) {
            Py_ssize_t candidate = next(last);
            while (op(candidate, ',') || op(candidate, ':'))
                candidate = next(candidate);
            if (op(candidate, *it)) last = candidate;
        }
        // For each missing opener, the token just before first is taken if it is that opener.
        for (char c : to_match_left) {
            Py_ssize_t candidate = prev(first);
            if (op(candidate, c)) first = candidate;
        }
        return {first, last};
    }

    // MarkTokens._gobble_parens
    std::pair<Py_ssize_t, Py_ssize_t> gobble_parens(Py_ssize_t first, Py_ssize_t last,
                                                    bool include_all) const {
        // The first > 0 guard keeps prev from wrapping to the last token. With include_all,
        // "((a))" grows from a to (a) to ((a)); without it, by one pair at most.
        while (first > 0) {
            Py_ssize_t before = prev(first), after = next(last);
            if (op(before, '(') && op(after, ')')) {
                first = before;
                last = after;
                if (include_all) continue;
            }
            break;
        }
        return {first, last};
    }

    Py_ssize_t following_brackets(py::handle children, Py_ssize_t last,
                                  const char *bracket) const {
        // With no children, this raises StopIteration, as next() on an empty iterator would.
        if (PyList_GET_SIZE(children.ptr()) == 0) {
            PyErr_SetNone(PyExc_StopIteration);
            throw py::error_already_set();
        }
        Py_ssize_t start =
            find(marks_of(PyList_GET_ITEM(children.ptr(), 0)).second, T->OP, bracket);
        return start > last ? start : last;
    }

    Py_ssize_t handle_str(Py_ssize_t last) const {
        // Adjacent STRING tokens are absorbed, as in "a" "b", which form one value.
        for (Py_ssize_t t = next(last); match(t, T->STRING); t = next(last))
            last = t;
        return last;
    }

    std::pair<Py_ssize_t, Py_ssize_t> handle_num(py::object value, Py_ssize_t first,
                                                 Py_ssize_t last) const {
        // Moves last forward past any run of OP tokens.
        while (match(last, T->OP))
            last = next(last);
        // A complex number's sign is that of its imaginary part.
        if (PyComplex_Check(value.ptr())) value = value.attr("imag");
        int negative = PyObject_RichCompareBool(value.ptr(), py::int_(0).ptr(), Py_LT);
        if (negative < 0) throw py::error_already_set();
        // A negative value whose span starts at its NUMBER token takes in the token before it,
        // such as a '-' sign.
        if (negative && types[first] == T->NUMBER) first = prev(first);
        return {first, last};
    }

    static bool is_number(py::handle value) {
        PyObject *v = value.ptr();
        // The common number types are answered directly, and str, bytes and None are rejected
        // before the slower isinstance check against numbers.Number.
        if (PyLong_Check(v) || PyFloat_Check(v) || PyComplex_Check(v)) return true;
        if (PyUnicode_Check(v) || PyBytes_Check(v) || v == Py_None) return false;
        int found = PyObject_IsInstance(v, T->Number.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 1;
    }

    std::pair<Py_ssize_t, Py_ssize_t> adjust(Adjust kind, py::handle node,
                                             py::handle children, Py_ssize_t first,
                                             Py_ssize_t last) const {
        switch (kind) {
        case Adjust::none:
            break;
        case Adjust::comprehension:
            // Searches backward to the "for" that opens the comprehension.
            first = find(first, T->NAME, "for", true);
            break;
        case Adjust::if_:
            // Steps back over coding tokens until one reads "if" or "elif".
            while (!string_is(first, "if") && !string_is(first, "elif"))
                first = prev(first);
            break;
        case Adjust::attribute: {
            // The attribute ends at the NAME after the first '.' found from last on; expect raises
            // if that token is not a NAME.
            Py_ssize_t name = next(find(last, T->OP, "."));
            expect(name, T->NAME);
            last = name;
            break;
        }
        case Adjust::async_def:
            // A leading "async" is included, and then the node is treated as a def.
            if (match(first, T->NAME, "def")) first = prev(first);
            [[fallthrough]];
        case Adjust::def: {
            // A def whose body is empty but which has a docstring ends at the next STRING token.
            if (!support::truthy(node.attr(name<"body">())) &&
                (support::truthy(support::attr_or_none(node, name<"doc_node">())) ||
                 support::truthy(support::attr_or_none(node, name<"doc">()))))
                last = find(last, T->STRING, nullptr);
            if (first > 0) {
                Py_ssize_t before = prev(first);
                // The '@' just before the first token joins the span.
                if (op(before, '@')) first = before;
            }
            break;
        }
        case Adjust::call:
            last = following_brackets(children, last, "(");
            // A decorator call starting at '@' drops the '@'.
            if (op(first, '@')) first = next(first);
            break;
        case Adjust::following_parens:
            last = following_brackets(children, last, "(");
            break;
        case Adjust::subscript:
            last = following_brackets(children, last, "[");
            break;
        case Adjust::slice:
            // ':' tokens on either side of a slice are absorbed one by one.
            for (Py_ssize_t t = prev(first); string_is(t, ":"); t = prev(first))
                first = t;
            for (Py_ssize_t t = next(last); string_is(t, ":"); t = next(last))
                last = t;
            break;
        case Adjust::tuple: {
            py::object elts = node.attr(name<"elts">());
            if (!support::truthy(elts)) break;
            auto [child_first, child_last] = marks_of(elts[py::int_(0)]);
            // A trailing comma is taken only when no parenthesis around the first element belongs
            // to the tuple's start. For "a, b," the span grows to include the last comma.
            if (first == gobble_parens(child_first, child_last, true).first) {
                Py_ssize_t comma = next(last);
                if (op(comma, ',')) last = comma;
            }
            break;
        }
        case Adjust::str:
            last = handle_str(last);
            break;
        case Adjust::num:
            return handle_num(node.attr(name<"n">()), first, last);
        case Adjust::constant: {
            py::object value = node.attr(name<"value">());
            if (is_number(value)) return handle_num(value, first, last);
            if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()))
                last = handle_str(last);
            break;
        }
        case Adjust::keyword: {
            py::object arg = node.attr(name<"arg">());
            if (!arg.is_none() &&
                support::attr_or_none(node, name<"lineno">()).is_none()) {
                // A keyword with a name but no position starts at the NAME before the nearest '='
                // found searching back, and that NAME must equal arg.
                Py_ssize_t name = prev(find(first, T->OP, "=", true));
                expect(name, T->NAME, arg);
                first = name;
            }
            break;
        }
        case Adjust::starred:
            if (!op(first, '*')) {
                // The '*' just before the value joins the span.
                Py_ssize_t star = prev(first);
                if (op(star, '*')) first = star;
            }
            break;
        case Adjust::assign_name:
            // A name bound by "except ... as" starts at "except"; the span becomes the single
            // token just before ':'.
            if (match(first, T->NAME, "except"))
                first = last = prev(find(last, T->OP, ":"));
            break;
        case Adjust::async_:
            // A span not starting at "async" takes in the token just before it.
            if (!string_is(first, "async")) first = prev(first);
            break;
        }
        return {first, last};
    }
};

// ASTTokens.__init__: text given without tokens is tokenised and marked here; any other
// call is asttokens' own (which still marks through mark_tokens below).
void ast_tokens_init(py::handle self, py::handle source_text, py::handle parse,
                     py::handle tree, py::handle filename, py::handle tokens) {
    // Only the case with no tokens and no parse is handled here; every other call goes to the
    // library's own __init__.
    if (!tokens.is_none() || support::truthy(parse)) {
        T->ASTTokens.attr("__init__")(self, source_text, parse, tree, filename, tokens);
        return;
    }
    // The base __init__ sets _text, which must be a str before it is tokenised here.
    T->ASTTextBase.attr("__init__")(self, source_text, filename);
    py::object text = self.attr(name<"_text">());
    if (!PyUnicode_Check(text.ptr()))
        support::raise(PyExc_TypeError, "source text must be str");
    py::setattr(self, name<"_tree">(), tree);
    // Collection stays paused through tokenising and marking alike.
    CollectionPause pause;
    py::list made = make_tokens(text);
    py::setattr(self, name<"_tokens">(), made);
    // _token_offsets shares each Token's own start-offset object, so the list and the tokens
    // agree.
    py::list offsets(PyList_GET_SIZE(made.ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(made.ptr()); ++i) {
        PyObject *start = PyTuple_GET_ITEM(PyList_GET_ITEM(made.ptr(), i), 6);
        Py_INCREF(start);
        PyList_SET_ITEM(offsets.ptr(), i, start);
    }
    py::setattr(self, name<"_token_offsets">(), offsets);
    // Marking goes through attribute lookup, so a subclass's mark_tokens applies.
    if (support::truthy(tree)) self.attr(name<"mark_tokens">())(tree);
}

void mark_tokens(py::handle self, py::handle root_node) {
    if (!support::try_attr(root_node,
                           name<"get_children">())) { // a tree of the ast module
        T->ASTTokens.attr(name<"mark_tokens">())(self, root_node);
        return;
    }
    // Collection stays off while the Marker builds its tables and sets the marks.
    CollectionPause pause;
    Marker(self.attr(name<"_tokens">()), self.attr(name<"_text">()))
        .visit_tree(root_node);
}

void load_token_libs() {
    using support::import;
    using support::intern;
    // T is set only at the end, so an import that fails part-way leaves T null.
    auto *t = new TokenLibs();
    t->Token = import("asttokens.util", "Token");
    t->ASTTokens = import("asttokens", "ASTTokens");
    t->ASTTextBase = import("asttokens.asttokens", "ASTTextBase");
    py::handle tokenize = import("tokenize");
    t->compile = import("tokenize", "_compile");
    // The pattern is compiled once, and its bound match method serves every row.
    t->pseudo_match =
        py::object(t->compile(tokenize.attr("PseudoToken")).attr("match")).release();
    t->endpats = import("tokenize", "endpats");
    t->single_quoted = import("tokenize", "single_quoted");
    t->triple_quoted = import("tokenize", "triple_quoted");
    t->TokenError = import("tokenize", "TokenError");
    t->expect_token = import("asttokens.util", "expect_token");
    t->stmt_class_names = import("asttokens.util", "stmt_class_names");
    t->Number = import("numbers", "Number");
    t->AST = import("ast", "AST");
    t->empty = intern("");
    t->newline = intern("\n");
    py::handle token = import("token");
    // Each token type number is read by name from the token module.
    for (auto [field, name] : std::initializer_list<std::pair<int *, const char *>>{
             {&t->NAME, "NAME"},
             {&t->NUMBER, "NUMBER"},
             {&t->STRING, "STRING"},
             {&t->NEWLINE, "NEWLINE"},
             {&t->INDENT, "INDENT"},
             {&t->DEDENT, "DEDENT"},
             {&t->OP, "OP"},
             {&t->COMMENT, "COMMENT"},
             {&t->NL, "NL"},
             {&t->ERRORTOKEN, "ERRORTOKEN"},
             {&t->ENDMARKER, "ENDMARKER"},
             {&t->ENCODING, "ENCODING"}})
        *field = token.attr(name).cast<int>();
    T = t;
}

// asttokens' class, tokenising and marking in C++.
py::handle make_ast_tokens_class() {
    py::dict ns;
    ns["__module__"] = "vorlane.staticanalysis.helpers";
    ns["__qualname__"] = "ASTTokens";
    ns["__doc__"] = "asttokens.ASTTokens, tokenising and marking trees in C++.";
    py::handle type = reinterpret_cast<PyObject *>(&PyType_Type);
    // Calls type(name, bases, namespace) to make a subclass of the library's ASTTokens. Only
    // __init__ and mark_tokens are replaced; every other method is inherited.
    py::object cls = type("ASTTokens", py::make_tuple(T->ASTTokens), ns);
    // The defaults match the library's signature, so existing calls work unchanged.
    support::def_method(cls, "__init__", &ast_tokens_init, py::arg("source_text"),
                        py::arg("parse") = false, py::arg("tree") = py::none(),
                        py::arg("filename") = "<unknown>",
                        py::arg("tokens") = py::none());
    support::def_method(cls, "mark_tokens", &mark_tokens, py::arg("root_node"));
    return cls.release();
}

} // namespace

namespace tokens {

py::handle ast_tokens_class() {
    return support::made_once([] {
        // The libraries must be loaded first, since building the class reads T->ASTTokens.
        load_token_libs();
        return make_ast_tokens_class();
    });
}

} // namespace tokens
