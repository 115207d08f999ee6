/*
 * Keeps each regular expression's source text in one place and offers it in two forms: a table
 * from which the module builds host pattern objects, and accessors that return native compiled
 * expressions. Flags are given separately in the table and in the accessors, so a change to one
 * has to be repeated in the other. Subject prepares text for the native expressions while keeping
 * match offsets usable on the original.
 */
#include "pagehook/patterns.h"

#include "pagehook/utf8_scan.h"

namespace sorvo::pagehook {

namespace {
constexpr const char* kCssDelims = R"([{};])";
constexpr const char* kCssSelChar = R"([\w-])";
// Attribute text is limited to 400 characters and may not contain angle brackets. A letter must
// follow the opening bracket directly, so "a < b" is not taken for a tag.
constexpr const char* kHtmlTag = R"(<[a-zA-Z][\w-]*(?:\s[^<>]{0,400})?>)";
constexpr const char* kJsMarkers =
    R"(=>|\b(?:function|const|let|return|document\.|console\.|getElementById|querySelector|addEventListener|classList)\b)";
// Pseudo parts take their parenthesised argument with them, so "a.b:not(.c)>d" gives a, .b,
// :not(.c), > and d.
constexpr const char* kSelToken = R"(::?[\w-]+(?:\([^)]*\))?|[.#][\w-]+|\[[^\]]*\]|[>+~]|\*|[\w-]+)";
// The first alternative takes the blanks around a symbol too, so "a > b" has one separator, not
// three.
constexpr const char* kCombinator = R"(\s*[>+~]\s*|\s+)";
constexpr const char* kAttrName = R"(\[\s*([\w-]+))";
constexpr const char* kJsQuery =
    R"(\.(getElementById|querySelectorAll|querySelector|getElementsByClassName|getElementsByName|getElementsByTagName|closest|matches)\s*\(\s*(['\"])(.*?)\2)";
constexpr const char* kUrlRef = R"(url\(\s*#([\w-]+)\s*\))";
}  // namespace

const PatternDef kPatternDefs[] = {
    {"_CSS_DELIMS", kCssDelims, 0},
    {"_CSS_SEL_CHAR", kCssSelChar, 0},
    {"_HTML_TAG", kHtmlTag, re::DOTALL},
    {"_JS_MARKERS", kJsMarkers, 0},
    {"_SEL_TOKEN", kSelToken, 0},
    {"_COMBINATOR", kCombinator, 0},
    {"_JS_QUERY", kJsQuery, re::DOTALL},
    {"_URL_REF", kUrlRef, 0},
};
const size_t kPatternDefCount = sizeof(kPatternDefs) / sizeof(kPatternDefs[0]);

// Initialisation of a function-local static is thread-safe, which matters because scans reach
// these accessors without the GIL.
const re::Regex& html_tag_re() { static const re::Regex r(kHtmlTag, re::DOTALL); return r; }
const re::Regex& js_markers_re() { static const re::Regex r(kJsMarkers); return r; }
const re::Regex& sel_token_re() { static const re::Regex r(kSelToken); return r; }
const re::Regex& combinator_re() { static const re::Regex r(kCombinator); return r; }
const re::Regex& attr_name_re() { static const re::Regex r(kAttrName); return r; }
const re::Regex& js_query_re() { static const re::Regex r(kJsQuery, re::DOTALL); return r; }
const re::Regex& url_ref_re() { static const re::Regex r(kUrlRef); return r; }

// safe_ must be declared before view_, since members are initialised in declaration order and
// view_ may point into it. When no copy is made, the caller's text has to outlive the Subject.
Subject::Subject(std::string_view s) : safe_(regex_safe_copy(s)), view_(safe_ ? std::string_view(*safe_) : s) {}

}  // namespace sorvo::pagehook
