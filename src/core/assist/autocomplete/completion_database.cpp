/*
 * Holds word tables for python, javascript, html and css and serves them as flat lists by language
 * name. Four builder functions spell the tables out as string literals, and category() turns each
 * run of literals into QString items. The constructor takes the builders' results into table_ and
 * derives from it a list of names and one flattened list per language, which share the same index.
 * instance() does this work at its first call. After that items_of() finds the index of a name and
 * hands out a reference to the list at that index, so a lookup copies no items.
 */
#include "core/assist/autocomplete/completion_database.h"

namespace zelo::assist::autocomplete {

namespace {

// The literal form of one item, so that the tables below can be written as plain brace lists. The
// fields are filled by position: {"def", "keyword", "Function definition"} sets text, type and
// description in that order. All three have the same C++ type, so the compiler can't notice two of
// them swapped. The pointers refer to string literals, which live as long as the program.
struct Row {
  const char* text;
  // Written by hand in each row and not checked here. The tables use keyword, function, module,
  // object, method, class, tag, attribute, property and value, and one category may mix several of
  // them.
  const char* type;
  const char* description;
};

// Converts a list of rows into a named category, keeping the order of the rows. Each literal is
// read as Latin-1, one byte to one character, so the rows are best kept to ASCII: an accented
// letter saved as two UTF-8 bytes would come out as two wrong characters. An empty list gives a
// category with a name and no items, and repeated rows are all kept.
CompletionCategory category(const char* name, std::initializer_list<Row> rows) {
  CompletionCategory out{QString::fromLatin1(name), {}};
  // The row count is known, so one allocation serves the whole loop: python's 16 keywords reserve
  // 16 places, and no push_back has to move items already stored.
  out.items.reserve(rows.size());
  for (const Row& r : rows) {
    // The braces fill a CompletionDatabaseItem by position, so this order has to match the order
    // of that struct's fields. fromLatin1 copies the characters, which leaves the item independent
    // of the literals.
    out.items.push_back(
        {QString::fromLatin1(r.text), QString::fromLatin1(r.type), QString::fromLatin1(r.description)});
  }
  return out;
}

// Three categories: 16 keywords, 20 builtins and 21 modules. Flattening turns their order into
// positions: def is item 0, print item 16, os item 36 and unittest item 56, the last of 57. A word
// added to the keywords therefore moves each builtin and module down by one, and the totals given
// at instance() in the header have to be raised with it. Callable types such as str, int and list
// carry the type "function", the same as len or sorted.
LanguageCompletions python() {
  // This name is the lookup key. items_of compares it exactly, including case, so a different
  // spelling here would make requests for "python" come back empty.
  return {QStringLiteral("python"),
          {category("keywords", {{"def", "keyword", "Function definition"},
                                 {"class", "keyword", "Class definition"},
                                 {"import", "keyword", "Import a module"},
                                 {"from", "keyword", "Import from a module"},
                                 {"if", "keyword", "Conditional statement"},
                                 {"for", "keyword", "Loop over an iterable"},
                                 {"while", "keyword", "Loop while a condition holds"},
                                 {"try", "keyword", "Start an exception handler"},
                                 {"except", "keyword", "Catch an exception"},
                                 {"finally", "keyword", "Always run on leaving try"},
                                 {"with", "keyword", "Context manager"},
                                 {"return", "keyword", "Return from a function"},
                                 {"yield", "keyword", "Yield a value from a generator"},
                                 {"lambda", "keyword", "Anonymous function"},
                                 {"async", "keyword", "Asynchronous definition"},
                                 {"await", "keyword", "Wait for an awaitable"}}),
           category("builtins", {{"print", "function", "Print to console"},
                                 {"len", "function", "Length of an object"},
                                 {"str", "function", "Text conversion"},
                                 {"int", "function", "Integer conversion"},
                                 {"float", "function", "Floating-point conversion"},
                                 {"list", "function", "Create a list"},
                                 {"dict", "function", "Create a dictionary"},
                                 {"set", "function", "Create a set"},
                                 {"tuple", "function", "Create a tuple"},
                                 {"range", "function", "Sequence of numbers"},
                                 {"enumerate", "function", "Index and value pairs"},
                                 {"zip", "function", "Combine iterables"},
                                 {"map", "function", "Apply a function to items"},
                                 {"filter", "function", "Keep matching items"},
                                 {"sorted", "function", "Sorted list of items"},
                                 {"sum", "function", "Sum of items"},
                                 {"max", "function", "Largest item"},
                                 {"min", "function", "Smallest item"},
                                 {"abs", "function", "Absolute value"},
                                 {"round", "function", "Round a number"}}),
           category("modules", {{"os", "module", "Operating system interface"},
                                {"sys", "module", "System-specific parameters"},
                                {"json", "module", "JSON encoding and decoding"},
                                {"re", "module", "Regular expressions"},
                                {"time", "module", "Time access and conversions"},
                                {"datetime", "module", "Dates and times"},
                                {"math", "module", "Mathematical functions"},
                                {"random", "module", "Random numbers"},
                                {"collections", "module", "Container datatypes"},
                                {"itertools", "module", "Iterator building blocks"},
                                {"functools", "module", "Higher-order functions"},
                                {"operator", "module", "Operators as functions"},
                                {"pathlib", "module", "Object-oriented paths"},
                                {"urllib", "module", "URL handling"},
                                {"http", "module", "HTTP modules"},
                                {"sqlite3", "module", "SQLite database interface"},
                                {"threading", "module", "Thread-based parallelism"},
                                {"multiprocessing", "module", "Process-based parallelism"},
                                {"asyncio", "module", "Asynchronous I/O"},
                                {"logging", "module", "Logging facility"},
                                {"unittest", "module", "Unit testing framework"}})}};
}

// Two categories, 28 keywords and 25 builtins, which makes console flat item 28 and reverse item
// 52, the last. The builtins mix types: console and document are objects, Array is a class and the
// others are methods. A method is stored as a bare name with no field for its owner: log, error
// and warn simply follow console, and map to reverse follow Array. Only the order and the
// descriptions show what belongs together, so keep a new method next to its owner.
LanguageCompletions javascript() {
  return {QStringLiteral("javascript"),
          {category("keywords", {{"function", "keyword", "Function declaration"},
                                 {"const", "keyword", "Constant declaration"},
                                 {"let", "keyword", "Block-scoped variable"},
                                 {"var", "keyword", "Function-scoped variable"},
                                 {"if", "keyword", "Conditional statement"},
                                 {"else", "keyword", "Alternative branch"},
                                 {"for", "keyword", "Loop"},
                                 {"while", "keyword", "Loop while a condition holds"},
                                 {"do", "keyword", "Loop that runs at least once"},
                                 {"switch", "keyword", "Multi-way branch"},
                                 {"case", "keyword", "Branch of a switch"},
                                 {"break", "keyword", "Leave a loop or switch"},
                                 {"continue", "keyword", "Next loop iteration"},
                                 {"return", "keyword", "Return from a function"},
                                 {"try", "keyword", "Start an exception handler"},
                                 {"catch", "keyword", "Catch an exception"},
                                 {"finally", "keyword", "Always run on leaving try"},
                                 {"throw", "keyword", "Throw an exception"},
                                 {"async", "keyword", "Asynchronous function"},
                                 {"await", "keyword", "Wait for a promise"},
                                 {"class", "keyword", "Class declaration"},
                                 {"extends", "keyword", "Class inheritance"},
                                 {"super", "keyword", "Parent class access"},
                                 {"this", "keyword", "Current object"},
                                 {"new", "keyword", "Create an instance"},
                                 {"import", "keyword", "Import bindings"},
                                 {"export", "keyword", "Export bindings"},
                                 {"default", "keyword", "Default export or case"}}),
           category("builtins", {{"console", "object", "Console object"},
                                 {"log", "method", "Console log method"},
                                 {"error", "method", "Console error method"},
                                 {"warn", "method", "Console warning method"},
                                 {"document", "object", "Document object"},
                                 {"getElementById", "method", "Element by id"},
                                 {"querySelector", "method", "First element matching a selector"},
                                 {"addEventListener", "method", "Listen for an event"},
                                 {"Array", "class", "Array class"},
                                 {"map", "method", "Map array items"},
                                 {"filter", "method", "Keep matching array items"},
                                 {"reduce", "method", "Reduce an array to a value"},
                                 {"forEach", "method", "Run for each array item"},
                                 {"find", "method", "First matching array item"},
                                 {"some", "method", "Whether any item matches"},
                                 {"every", "method", "Whether all items match"},
                                 {"includes", "method", "Whether an item is present"},
                                 {"push", "method", "Append to an array"},
                                 {"pop", "method", "Remove the last item"},
                                 {"shift", "method", "Remove the first item"},
                                 {"unshift", "method", "Prepend to an array"},
                                 {"slice", "method", "Copy part of an array"},
                                 {"splice", "method", "Change an array in place"},
                                 {"sort", "method", "Sort an array"},
                                 {"reverse", "method", "Reverse an array"}})}};
}

// Two categories, 30 tags and 26 attributes, so the attribute class is flat item 30 and pattern is
// item 55, the last. Tags are stored without angle brackets and attributes without an equals sign
// or quotes. Nothing in the data ties an attribute to the elements that accept it: href and
// minlength stand in the same list, and a reader of these items can't tell from them which tag
// each one fits.
LanguageCompletions html() {
  return {QStringLiteral("html"),
          {category("tags", {{"div", "tag", "Division container"},
                             {"span", "tag", "Inline container"},
                             {"p", "tag", "Paragraph"},
                             {"h1", "tag", "Heading level 1"},
                             {"h2", "tag", "Heading level 2"},
                             {"h3", "tag", "Heading level 3"},
                             {"h4", "tag", "Heading level 4"},
                             {"h5", "tag", "Heading level 5"},
                             {"h6", "tag", "Heading level 6"},
                             {"a", "tag", "Anchor/link"},
                             {"img", "tag", "Image"},
                             {"ul", "tag", "Unordered list"},
                             {"ol", "tag", "Ordered list"},
                             {"li", "tag", "List item"},
                             {"table", "tag", "Table"},
                             {"tr", "tag", "Table row"},
                             {"td", "tag", "Table cell"},
                             {"th", "tag", "Table header cell"},
                             {"form", "tag", "Form"},
                             {"input", "tag", "Input field"},
                             {"button", "tag", "Button"},
                             {"select", "tag", "Drop-down list"},
                             {"textarea", "tag", "Multi-line text field"},
                             {"header", "tag", "Page or section header"},
                             {"footer", "tag", "Page or section footer"},
                             {"nav", "tag", "Navigation links"},
                             {"main", "tag", "Main content"},
                             {"section", "tag", "Document section"},
                             {"article", "tag", "Self-contained article"},
                             {"aside", "tag", "Side content"}}),
           category("attributes", {{"class", "attribute", "CSS class names"},
                                   {"id", "attribute", "Unique identifier"},
                                   {"style", "attribute", "Inline styles"},
                                   {"href", "attribute", "Link URL"},
                                   {"src", "attribute", "Source URL"},
                                   {"alt", "attribute", "Alternative text"},
                                   {"title", "attribute", "Advisory title"},
                                   {"type", "attribute", "Element type"},
                                   {"name", "attribute", "Control name"},
                                   {"value", "attribute", "Control value"},
                                   {"placeholder", "attribute", "Hint text"},
                                   {"disabled", "attribute", "Disabled control"},
                                   {"readonly", "attribute", "Read-only control"},
                                   {"required", "attribute", "Required field"},
                                   {"checked", "attribute", "Checked by default"},
                                   {"selected", "attribute", "Selected option"},
                                   {"multiple", "attribute", "Allow several values"},
                                   {"hidden", "attribute", "Hidden element"},
                                   {"autofocus", "attribute", "Focus on load"},
                                   {"autocomplete", "attribute", "Browser autofill"},
                                   {"minlength", "attribute", "Minimum length"},
                                   {"maxlength", "attribute", "Maximum length"},
                                   {"min", "attribute", "Minimum value"},
                                   {"max", "attribute", "Maximum value"},
                                   {"step", "attribute", "Value step"},
                                   {"pattern", "attribute", "Validation pattern"}})}};
}

// Two categories, 44 properties and 30 values. The words left and right stand in both, as an
// offset and as an alignment, and neither category() nor the constructor drops repeats: left is
// flat item 18 and again item 59 (44 + 15), right is item 16 and again item 60. Text alone
// therefore doesn't identify a css item, while text and type together do. The last four values are
// typed "function" and are stored without parentheses.
LanguageCompletions css() {
  // Many names here hold a hyphen. Code that takes a word to be a run of letters, digits and
  // underscores sees background-color as two words, so matching against this table has to allow
  // for the hyphen.
  return {QStringLiteral("css"),
          {category("properties", {{"color", "property", "Text color"},
                                   {"background", "property", "Background shorthand"},
                                   {"background-color", "property", "Background color"},
                                   {"background-image", "property", "Background image"},
                                   {"background-size", "property", "Background size"},
                                   {"background-position", "property", "Background position"},
                                   {"background-repeat", "property", "Background repetition"},
                                   {"margin", "property", "Outer spacing"},
                                   {"padding", "property", "Inner spacing"},
                                   {"border", "property", "Border shorthand"},
                                   {"border-radius", "property", "Rounded corners"},
                                   {"width", "property", "Element width"},
                                   {"height", "property", "Element height"},
                                   {"display", "property", "Display type"},
                                   {"position", "property", "Positioning method"},
                                   {"top", "property", "Top offset"},
                                   {"right", "property", "Right offset"},
                                   {"bottom", "property", "Bottom offset"},
                                   {"left", "property", "Left offset"},
                                   {"float", "property", "Float placement"},
                                   {"clear", "property", "Clear floats"},
                                   {"overflow", "property", "Overflow handling"},
                                   {"z-index", "property", "Z-index"},
                                   {"opacity", "property", "Opacity"},
                                   {"visibility", "property", "Visibility"},
                                   {"font-family", "property", "Font family"},
                                   {"font-size", "property", "Font size"},
                                   {"font-weight", "property", "Font weight"},
                                   {"text-align", "property", "Text alignment"},
                                   {"text-decoration", "property", "Text decoration"},
                                   {"line-height", "property", "Line height"},
                                   {"letter-spacing", "property", "Letter spacing"},
                                   {"word-spacing", "property", "Word spacing"},
                                   {"text-transform", "property", "Text capitalization"},
                                   {"text-shadow", "property", "Text shadow"},
                                   {"box-shadow", "property", "Box shadow"},
                                   {"transition", "property", "Transition shorthand"},
                                   {"transform", "property", "Transformations"},
                                   {"animation", "property", "Animation shorthand"},
                                   {"flex-direction", "property", "Flex direction"},
                                   {"justify-content", "property", "Main-axis alignment"},
                                   {"align-items", "property", "Cross-axis alignment"},
                                   {"grid-template-columns", "property", "Grid columns"},
                                   {"grid-template-rows", "property", "Grid rows"}}),
           category("values", {{"auto", "value", "Automatic value"},
                               {"inherit", "value", "Inherit from the parent"},
                               {"initial", "value", "Initial value"},
                               {"unset", "value", "Reset the property"},
                               {"none", "value", "No value"},
                               {"block", "value", "Block display"},
                               {"inline", "value", "Inline display"},
                               {"inline-block", "value", "Inline-block display"},
                               {"flex", "value", "Flex display"},
                               {"grid", "value", "Grid display"},
                               {"absolute", "value", "Absolute position"},
                               {"relative", "value", "Relative position"},
                               {"fixed", "value", "Fixed position"},
                               {"sticky", "value", "Sticky position"},
                               {"static", "value", "Static position"},
                               {"left", "value", "Left alignment"},
                               {"right", "value", "Right alignment"},
                               {"center", "value", "Centered"},
                               {"justify", "value", "Justified text"},
                               {"solid", "value", "Solid line"},
                               {"dotted", "value", "Dotted line"},
                               {"dashed", "value", "Dashed line"},
                               {"double", "value", "Double line"},
                               {"hidden", "value", "Hidden"},
                               {"transparent", "value", "Transparent color"},
                               {"currentColor", "value", "Current text color"},
                               {"rgba", "function", "RGBA color function"},
                               {"rgb", "function", "RGB color function"},
                               {"hsl", "function", "HSL color function"},
                               {"hsla", "function", "HSLA color function"}})}};
}

}  // namespace

// table_ is complete before the body runs, while flat_ and languages_ are still empty. The body
// walks table_ once and appends exactly one entry to each of the other two per language. items_of
// relies on that lockstep: javascript is entry 1 in table_, languages_ and flat_ alike. Skipping a
// language in one list, or sorting one of them, would make a name fetch another language's words.
// A fifth language needs only its builder added to the braces, since the loop derives the rest.
CompletionDatabase::CompletionDatabase() : table_{python(), javascript(), html(), css()} {
  for (const LanguageCompletions& language : table_) {
    languages_ << language.language;
    std::vector<CompletionDatabaseItem> flat;
    // Appends the categories one after another, each in its own order. The items are copies beside
    // those in table_, but QString shares its character data between copies, so the text itself
    // isn't stored twice. An empty category would add nothing.
    for (const CompletionCategory& c : language.categories) flat.insert(flat.end(), c.items.begin(), c.items.end());
    // The move hands over the buffer instead of copying the items once more; flat isn't read
    // afterwards, and the next turn starts with a new vector. The push happens even for a language
    // without items, which keeps the indexes aligned.
    flat_.push_back(std::move(flat));
  }
}

// Builds the database on first use instead of at program start, so code running during static
// initialisation can call it too. C++ initialises a local static once even when several threads
// arrive together: the others wait until it is complete. If the constructor throws, for example
// when memory runs out, the static counts as not yet built and the next call tries again. The
// constructor is private, so outside code gets the database here.
const CompletionDatabase& CompletionDatabase::instance() {
  // const limits callers to the const members. No write can follow construction, which is why the
  // readers need no lock.
  static const CompletionDatabase database;
  return database;
}

// Searches the four names in order and uses the position found as the index into flat_: html is at
// position 2, and flat_[2] holds its 56 items. The comparison is exact, so "HTML" or an empty name
// finds nothing and gives the empty list, which a caller can loop over without a special case. The
// reference points into the database itself and stays valid as long as the database does, so it
// may be kept between calls.
const std::vector<CompletionDatabaseItem>& CompletionDatabase::items_of(const QString& language) const {
  // A returned reference needs an object that outlives the call, which a local empty vector would
  // not. This one is shared by all unknown names and, being const, stays empty.
  static const std::vector<CompletionDatabaseItem> none;
  // The index is signed, with -1 for a name that isn't in the list. It has to be tested before the
  // cast to size_t, which would turn -1 into a huge index.
  const qsizetype i = languages_.indexOf(language);
  // Both branches are const vectors that outlive the call, so the conditional yields a reference
  // and copies no list.
  return i < 0 ? none : flat_[static_cast<size_t>(i)];
}

}  // namespace zelo::assist::autocomplete
