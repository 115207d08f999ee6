// The long reference texts read_reference serves, kept out of the system prompt.
#include "colloquy/tools/catalogue.h"

namespace sorvo::colloquy::tools {

namespace {

// Explains the tables and the words that tool results use, such as "via:candidate" and
// "referenced_by", so a renamed result key or tool needs a change here too. It agrees with the
// query table: call_tree passes False for include_candidates unless the caller sets it. The raw
// literal takes quotes, backslashes and parentheses as they stand, and ends at the first closing
// parenthesis followed by TXT and a quote, so that sequence must not appear in the text. The text
// starts right after the opening parenthesis, with no blank first line, and ends with a newline.
constexpr std::string_view kArtifact = R"TXT(ARTIFACT DETAILS -- how the map fits together, and the tables your tools query.

TWO FLOWS, ONE JOIN
The map holds two kinds of flow. Call flow is the edge list: one edge per proven caller -> callee pair, with every call site (line, indent, raw argument text). Data flow is per scope: each function, method and module keeps its ordered sequence of assignments, returns, yields and raises as written. The two meet at call sites: an argument expression at a site is bound to the callee's parameter of the same position or keyword, and that binding is what backflow walks backwards (parameter -> argument at each proven site -> the assignments that produced it) and forwardflow walks forwards (return value -> the variable that catches it in each caller -> where that variable lands).

SYMBOL KINDS
symbolKind uses the names of the Language Server Protocol: Function, Method, Class, Struct, Enum, Interface, Trait, Record, Module, CssRule. Module-level and class-level names that are assigned rather than declared are "Binding". An edge that lands on a Class, Struct or Enum is an instantiation: the constructor call of that type. Bindings have an assignment history (get_definition shows it in order) but no call flow of their own: nothing calls a binding, code reads it.

THE ID-KEYED TABLES BEHIND THE TOOLS
- symbols: every declared symbol by id, with path, span, parent, kind, parameters, signature and docstring. get_definition, search_symbols, profile, read_source and skim_source start here.
- edges: proven caller -> callee pairs with their sites. get_callers, call_tree, trace_path, profile and the flow tools walk them.
- candidate_edges: call sites that matched several plausible targets, with the candidates listed; call_tree follows them only with include_candidates, tagged via:candidate. A recorded run can settle them (check_last_execution).
- external_calls: call sites that leave the repo (standard library, third-party packages, builtins), per scope, with raw arguments; list_external_calls reads them.
- inheritance: class -> base rows, in-repo bases resolved to ids; get_hierarchy builds bases, ancestry and subclasses from them, and get_callers uses them for dispatch through overrides.
- defs: per scope, the names it defines and where; the flow tools and the binding cards use it.
- flow: per scope, the ordered control lines (assignments, returns, yields, raises, loop exits, condition headers) that skim_source pages through and backflow/forwardflow walk.
- references: holders that mention a symbol without calling it (type positions, decorators, values passed around); "referenced_by" on get_definition.
- third_party: the library roots the repo imports, with usage counts; list_dependencies.
- other_files: repo files the map does not analyse, with the reason; list_unlisted_files.

WHY DOTTED CALLS RESOLVE
A call like self.store.save(x) or repo.save(x) resolves when the receiver's type is known: self/this inside a class, a field or variable whose type comes from the constructor assigned to it (self.store = Store() types self.store as Store), a parameter annotated with a type, or a class named directly (Type.method). The method is then looked up along the class and its bases. Anything else stays unresolved, with a reason:
- opaque_receiver: the receiver is a computed value (a call result, a subscript, a chain) whose type the map does not follow.
- untyped_local: the receiver is a local or parameter with no constructor assignment or annotation to type it.
- name_collision: a bare name matched several definitions and none is closer than the others; the candidates are listed.
- linkage_refused: the only match is file-private (a static function or a macro the caller's file cannot reach).
list_unresolved_calls lists these per file; read_source and sorvo_grep are how you settle one by hand.

READING A RESULT
Every tool answers with records keyed by ids. Pass an id from one result straight into the next tool; names are for when you do not have an id yet (search_symbols). A result that lists "ambiguous" candidates wants you to choose one id and ask again. Counts ("called_by" with counts, caller and reference counts on search hits) come from the same tables, so they agree across tools. Long results are capped with a note that says how to see the rest (an offset, a narrower name, a file instead of the repo).

WHAT THE MAP DOES NOT HOLD
Values at run time (use check_last_execution after a traced run), the contents of files it does not index (list_unlisted_files, read_source), generated code that is not on disk, and calls made through reflection or string-built names. A recorded run adds observed facts on top: which candidate a call site really took, and calls that exist only at run time.
)TXT";

// Describes the id forms that tools take and return; read_arg passes name_or_id on unparsed, so
// the index has to accept what is promised here. Code that splits such an id must cut at the first
// "::". In src/store.cpp::Store::save that gives the path src/store.cpp and the name Store::save,
// while a cut at the last one would put Store in the path. A markup id uses the same mark
// differently: in html::templates/index.html:12 the part before it is a layer, and the rest is the
// locator for read_source. So html, css and js must be recognised as layers before the first part
// is taken for a file.
constexpr std::string_view kUids = R"TXT(UID NAMING CONVENTIONS -- the addressing scheme, both alphabets.

CODE SYMBOLS
A Sorvo UID is file::scope::name: the repo-relative file path, then the qualified name inside the file, nested scopes joined with "." (pkg/store.py::Store.save). The file path alone addresses the module. Every tool that takes name_or_id accepts the full id, a bare name when it is unique, a qualified name, a file path, or a file:line locator; an ambiguous name answers with the candidates so you can pick an id.

MARKUP FACTS
The markup engine answers with ids of the form layer::file:line, where the layer is html::, css:: or js:: (html::templates/index.html:12). The file:line part is a read_source locator: pass it as is to read the lines around the fact.

C AND C++
A C or C++ function or method declared in a header and defined in a source file is one symbol with two homes. The declaration is nested under its class with a dot in the header (include/store.h::Store.save); the definition carries its owner with :: as written in the source (src/store.cpp::Store::save). Call edges land on the definition, which is where the body is; get_definition names both homes.

CONSTRUCTORS
Constructors are named as each language names them: __init__ in python, constructor in javascript and typescript, the class name in java, c# and c++, initialize in ruby, new (by convention) in rust. A call of the class itself lands on the class (an instantiation edge).

RUBY
A ruby class defined inside a module keeps the module in its id (lib/app.rb::App.Store), so two classes of the same name in different modules never collide.

IN PROSE
When you write to the user, name code the way people write it (Store.save, the save method of Store), not by its id; ids are for tool calls.
)TXT";

// The order of the rungs is part of the meaning, since the first one with exactly one target wins.
// If helper() is defined in the caller's file and once elsewhere, rung 2 settles it and rung 4 is
// not tried. If it is defined in two other files and not imported, rung 4 finds two, so the site
// is listed as "name_collision" and becomes a candidate edge, which call_tree follows on request.
// The reasons "opaque_receiver", "untyped_local", "name_collision" and "linkage_refused" are
// explained in the artifact text as well, so a change to one of them has to be made in both
// places.
constexpr std::string_view kLanguages = R"TXT(LANGUAGE GOTCHAS -- how deep the map goes, per language, and where it stops.

NO GRAMMAR, NO INDEX
Only the languages the map has a grammar for are indexed: python, javascript, typescript, tsx, java, c#, c, c++, go, ruby, rust, plus HTML and CSS for the markup engine. A file in any other language (shell scripts, SQL, Kotlin, PHP, YAML and the like) is not indexed at all: it appears in list_unlisted_files with the reason "no_grammar", sorvo_grep does not search it, and no tool knows its symbols. Use read_source (it opens any file under the root) and the shell for those.

THE CALL RESOLUTION LADDER
A call name is resolved by climbing seven rungs, stopping at the first that gives exactly one target:
1. local: a function defined inside the calling function (a closure or nested helper).
2. same file: a function or class of the caller's own file.
3. import: a name the file imports, followed to the file it comes from.
4. unique: the only definition of that name in the whole repo.
5. sibling: a method of the caller's own class (for implicit-receiver calls).
6. inherited: a method found along the caller's class bases.
7. constructor: a class name called as a function, landing on the class.
A rung that finds two or more candidates and cannot choose refuses instead of guessing: the site goes to list_unresolved_calls with "name_collision" and the real candidates. A match that the language would not link (a static function of another file, a macro from a header the caller never includes) is refused with "linkage_refused". Refused sites are also candidate edges, which call_tree can follow with include_candidates.
The sibling and inherited rungs apply to bare calls only in languages with an implicit receiver: java, c#, c++ and ruby. In python, javascript and typescript a method is always called through self/this or a receiver, so a bare name never lands on a method.

THE RECEIVER LADDER
A dotted call recv.m() resolves when recv is, in this order: self or this (the enclosing class); a field typed by the constructor assigned to it (self.db = Db() makes self.db.query() land on Db.query); a local typed by its constructor (db = Db()); a type named directly (Type.method, static or class methods); a module imported as a name (module.function); super() (the method found first along the bases). Two qualifiers in one path (a.b.c()) and computed receivers (f().g(), items[0].g()) do not resolve; they are reported "opaque_receiver". A local or parameter with nothing to type it is "untyped_local".

DEPTH PER LANGUAGE
- python, javascript, typescript, tsx: full depth: classes, methods, nested functions, decorators, imports (relative and package), constructor-typed fields and locals, inheritance, data flow of assignments. javascript require() and ES imports both resolve; a directory import lands on its index file.
- java, c#: full depth: classes, interfaces, records, enums, nested types, overloads (the overload whose parameter count fits the call is picked when exactly one fits), implicit this, inheritance and interface implementation.
- c++: full depth: classes and structs, namespaces, out-of-line definitions joined to their declarations, inheritance, implicit this; templates are indexed by name, not instantiated.
- go: functions, methods with their receiver types (also across files of a package), structs and interfaces; embedding is modelled as a base, so promoted methods resolve like inherited ones. A bare call never lands on a method.
- c: functions, structs, enums and macros as symbols; no inheritance. A macro or a static function counts only where the caller's file can reach it through its includes.
- ruby: classes, modules, methods and mixins (include as a base); method calls without a receiver resolve on the class and its bases; metaprogrammed methods (define_method, method_missing) are invisible.
- rust: functions, structs, enums, traits and their impl blocks merged onto the type; trait methods resolve through the impl; macros are not expanded, so calls made inside a macro invocation are not seen.

TYPE POSITIONS AND JSX
Type annotations, parameter types, generic arguments and return types count as references, not calls: they show up as "referenced_by", never as callers. JSX components (<Panel ... />) are references of the component too, so a component used only in JSX has holders but no callers; get_definition shows both.

FIELD DATA FLOW
Assignments to fields (self.x = ..., this.x = ..., @x = ...) are part of the enclosing scope's data flow in python, javascript, typescript, java, c#, c++ and ruby; go and rust struct literals and field assignments are recorded as written; c struct field assignments are recorded but not typed. backflow stops at a field read with a wall when the field's writes are in another scope.

VERIFYING A CHANGE
For an interpreted language, the quickest proof is a throwaway repro script run with the shell (delete it afterwards). For a compiled language, run an existing test or build target with the shell rather than writing a new harness. For python, execute_generated_testcase runs a repro under the call tracer and shows the real argument and return values of the project's functions it reached.

THE MARKUP ENGINE'S LANGUAGES
The second index (markup tools) reads HTML files, CSS files, standalone script files that reach the page (getElementById, querySelector, classList and the like), and markup embedded in code: HTML and CSS held in string literals of python and javascript files (templates, render functions) are scanned as markup too.

THE BLIND SPOT
Script code held in a string literal of a host-language file (javascript inside a python string, an inline <script> built by concatenation) is neither parsed as code nor resolved: its calls and symbols are not in the map. sorvo_grep still finds its text.

PER-LANGUAGE NOTES
- python: decorators are kept on the card and do not hide the function; a call through a decorator-returned wrapper still lands on the decorated function. Star imports bring in every public name of the module they name, so a bare call may resolve through one. A builtin name (str, len, open) that the file neither defines nor imports stays external, even when another file of the repo defines a function of that name. A parameter or local of the caller that shadows a module-level function is a value, not that function: calling it draws no edge.
- javascript, typescript, tsx: function expressions and arrow functions assigned to a name become symbols of that name; object-literal methods are nested under the object's binding; class fields holding arrows are methods. require("..") and require(".") resolve to the root's index file. Type-only imports and interface members are references.
- java, c#: constructors resolve from new Type(...); static imports and using-static bring methods into bare-call reach; generic type arguments are references. Anonymous classes and lambdas are part of the enclosing method's body.
- c++: a call on a member through this-> or an implicit this resolves on the class and its bases; free functions in namespaces resolve through using-declarations and qualified calls (ns::f()); macros defined in headers are symbols and count only through the caller's includes; operator overloads are not resolved from operator syntax.
- go: a method declared in a file other than its type's stays a top-level symbol of that file, tagged with its receiver type; calls through an interface value are candidate edges to every implementing method the map can see.
- ruby: attr_reader/attr_accessor create accessor symbols; require_relative resolves to the file; a method called with an explicit receiver resolves only when the receiver is self, a constant naming a class, or a variable assigned from Class.new.
- rust: use paths resolve through the crate's modules (mod declarations and files); methods called on a value whose type is known from a constructor (Type::new()) or a let with a type annotation resolve through the type's impl blocks, including trait impls; generic bounds are references.

WHEN THE MAP IS SILENT
An unresolved call is not proof that nothing is called there: read the line (read_source), look at the candidates (list_unresolved_calls) or search the text (sorvo_grep). A missing edge into a function can mean dynamic dispatch, reflection, a callback registered through a table, or a language corner listed above; get_callers also lists possible callers through dispatch.
)TXT";

constexpr std::string_view kMarkup = R"TXT(THE MARKUP ENGINE (pagehook) -- the second index, for what RENDERS.

WHAT IT IS
A separate index beside the code map. Its unit is the anchor: an id (#save-button), a class (.panel) or a tag (button), the handles by which markup, styles and scripts find each other. It answers "what styles this element, and what code grabs it", which the call graph cannot.

DECLARE / STYLE / GRAB
Each anchor joins three kinds of facts on the handle string:
- DECLARE: where markup carries the handle (an element with that id, class or tag in HTML or in a template string).
- STYLE: CSS rules whose selectors name it.
- GRAB: script code that looks it up (getElementById, querySelector(All), classList operations, jQuery-style selectors).
Every fact has a layer-tagged uid, html::, css:: or js:: followed by file:line, which read_source opens.

THE SEAM
A lookup in a standalone script file is both a call in the code map (document.querySelector is an external call) and a GRAB fact here: the two indexes meet at that line.

THE THREE TOOLS
They parallel the code tools: markup_list_files is list_files for UI (which files carry markup and how much), markup_find_anchor is search_symbols for handles (fuzzy, with declare/style/grab tallies), markup_get_definition is get_definition for one handle (the card with every fact).

THE CASCADE
For an id handle the card adds `effective`: the winning rule per property, {prop: {uid, value}}. The winner is the rule of highest specificity; ties go to the later rule in source order. It is resolved from simple resting selectors only (no pseudo-classes, media queries or combinators beyond descendant chains), so a property set under :hover or inside a media query is listed as a STYLE fact but never wins here.
)TXT";

}  // namespace

// The one way to these texts from other files, since the constants above sit in an unnamed
// namespace. The first part of each row is the topic's key and the second its text. A new topic
// needs both a constant and a row here: without the row the text cannot be reached, and the
// compiler may at most warn of an unused constant. Each key appears once, so a lookup by name has
// a single answer whichever way the list is walked.
const std::vector<ReferenceTopic>& reference_topics() {
  // Built on the first call and kept for the rest of the program; the language makes this step
  // thread-safe, so callers need no lock. The texts are compile-time views of string literals,
  // which live as long as the program does, so there is no loading step that could fail and no
  // order in which the topics must be set up.
  static const std::vector<ReferenceTopic> topics = {
      {"artifact", kArtifact}, {"uids", kUids}, {"languages", kLanguages}, {"markup", kMarkup}};
  // Returns a reference to the shared list, not a copy. The vector is const and never resized, so
  // references to its rows stay valid between calls, and callers must not try to change or free
  // them.
  return topics;
}

}  // namespace sorvo::colloquy::tools
