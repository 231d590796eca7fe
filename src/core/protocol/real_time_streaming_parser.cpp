/*
 * Follows a streamed reply chunk by chunk and turns signs of file writing into commands. Each
 * chunk joins a shared buffer, which is checked for stop phrases, then for a tool call, then for
 * phrases announcing a file, and last for bare file names; confidence runs from 1.0 for a tool
 * call down to 0.6 for a mention. File commands wait in active_commands, where their content can
 * grow, until complete_command moves them to completed_commands. The file path is the key for
 * every lookup.
 */
#include "core/protocol/real_time_streaming_parser.h"

#include <spdlog/spdlog.h>

#include <QSet>
#include <algorithm>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::protocol {

using common::make_regex;
using common::RegexFlag;

namespace {

// The file name must follow the verb directly, with at most "için" or "for" between them:
// "creating app.js" fits, "creating the file app.js" does not.
constexpr const char* kVerbs = R"((?:oluşturuyorum|yazıyorum|kaydediyorum|creating|writing|saving)\s+(?:için|for)?\s*)";
constexpr const char* kNameChars = R"([\w\-./\\]+)";

// Joins a topic word, any text on the same line, a verb and a name with one of the extensions. The
// other groups do not capture, so the name is group 1: "style file: writing main.css" gives
// "main.css".
QRegularExpression typed_creation(const char* topics, const char* extensions) {
  return make_regex(QStringLiteral("(?:%1)[^\\n]*?%2(%3\\.(?:%4))")
                        .arg(QString::fromUtf8(topics), QString::fromUtf8(kVerbs), QString::fromUtf8(kNameChars),
                             QString::fromUtf8(extensions)),
                    RegexFlag::IgnoreCase);
}

// Entries must be in lower case, because _is_valid_filename lower-cases a name before it looks
// here. The list keeps a product name such as "Node.js" from being taken for a file.
const QSet<QString>& technology_names() {
  static const QSet<QString> names{
      "node", "react", "vue", "angular", "express", "next", "nuxt", "nest", "d3", "three", "chart", "jquery",
      "bootstrap", "tailwind", "sass", "typescript", "webpack", "vite", "rollup", "parcel", "babel", "eslint",
      "prettier", "npm", "yarn", "pnpm", "npx", "git", "github", "gitlab", "firebase", "supabase", "mongodb",
      "mysql", "postgresql", "sqlite", "redis", "docker", "kubernetes", "aws", "azure", "gcp", "vercel", "netlify",
      "heroku", "cloudflare", "stripe", "paypal", "twilio", "lodash", "moment", "dayjs", "axios", "fetch", "redux",
      "mobx", "zustand", "recoil", "graphql", "apollo", "prisma", "sequelize", "mongoose", "typeorm", "electron",
      "reactnative", "flutter", "dart", "kotlin", "swift", "go", "rust", "ruby", "rails", "django", "flask",
      "fastapi", "laravel", "symfony", "spring", "dotnet", "csharp", "visualstudio", "vscode", "atom", "sublime",
      "vim", "neovim", "emacs", "postman", "insomnia", "figma", "sketch", "adobe", "photoshop", "illustrator",
      "premiere", "aftereffects", "blender", "unity", "unreal", "godot", "php", "python", "java", "cpp", "c++",
      "javascript", "js", "html5", "css3", "es6", "es7", "es8", "es9", "es2015", "es2016", "es2017", "es2018",
      "es2019", "es2020", "material", "mui", "ant", "chakra", "semantic", "bulma", "foundation", "backbone",
      "ember", "svelte", "solid", "alpine", "htmx", "preact", "inferno", "lit", "polymer", "angularjs", "vuex",
      "pinia", "router", "vue-router", "react-router", "redux-saga", "redux-thunk", "rxjs", "xstate", "formik",
      "reacthook", "query", "swr", "urql", "styled", "emotion", "jss", "aphrodite", "radium", "glamor", "gatsby",
      "gridsome", "nuxtjs", "nextjs", "remix", "solidstart", "astro", "eleventy", "hugo", "jekyll", "hexo",
      "vuepress", "docusaurus", "storybook", "chromatic", "percy", "cypress", "playwright", "puppeteer",
      "selenium", "jest", "mocha", "chai", "jasmine", "vitest", "ava", "tap", "karma", "cucumber"};
  return names;
}

// Counts how many different indicators occur, not how often: ten "{" add one. Case is ignored on
// both sides.
int indicator_count(const QString& content, const QStringList& indicators) {
  const QString lower = common::py_lower(content);
  return static_cast<int>(std::count_if(indicators.begin(), indicators.end(),
                                        [&](const QString& i) { return lower.contains(common::py_lower(i)); }));
}

bool looks_like_css(const QString& content) {
  static const QStringList indicators{"{", "}", ":", ";", "color:", "background:", "margin:", "padding:",
                                      "border:", "font-", "text-", "display:", "position:", "width:", "height:",
                                      "@media", "@import", "@font-face"};
  return indicator_count(content, indicators) >= 3;
}

bool looks_like_script(const QString& content) {
  static const QStringList indicators{"function", "var ", "let ", "const ", "if (", "for (", "while (", "return ",
                                      "=>", "{", "}", "document.", "window.", "console.", "addEventListener",
                                      "querySelector", "getElementById"};
  // For example "const f = () => {" holds "const ", "=>" and "{", which is just enough.
  return indicator_count(content, indicators) >= 3;
}

bool looks_like_markup(const QString& content) {
  static const QStringList indicators{"<html", "<head", "<body", "<div", "<span", "<p>", "<a ", "<img",
                                      "<script", "<link", "<meta", "<title", "<!doctype", "</html>", "</head>",
                                      "</body>", "</div>", "</span>", "</p>", "</a>", "</script>", "</link>"};
  // "<p>Hi</p>" holds two indicators and does not pass; "<div><p>Hi</p></div>" holds four and
  // does.
  return indicator_count(content, indicators) >= 3;
}

// A leading dot counts here, so ".gitignore" gives "gitignore", which the loose extensions of
// _is_valid_filename rely on.
QString extension_after_last_dot(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot >= 0 ? common::py_lower(name.mid(dot + 1)) : QString();
}

}  // namespace

RealTimeStreamingParser::RealTimeStreamingParser()
    : stop_phrases{"<ALL_TASKS_COMPLETED>", "</ALL_TASKS_COMPLETED>", "ALL_TASKS_COMPLETED",
                   QString::fromUtf8("🛑 AI generation stopped"), "All tasks completed successfully"} {}

// The pointer leads into the active_commands vector, so adding or erasing a command can make it
// invalid; use it before either.
StreamingCommand* RealTimeStreamingParser::find_active(const QString& file_path) {
  auto it = std::find_if(active_commands.begin(), active_commands.end(),
                         [&](const StreamingCommand& c) { return c.file_path == file_path; });
  return it == active_commands.end() ? nullptr : &*it;
}

const StreamingCommand* RealTimeStreamingParser::find_active(const QString& file_path) const {
  return const_cast<RealTimeStreamingParser*>(this)->find_active(file_path);
}

bool RealTimeStreamingParser::is_completed(const QString& file_path) const {
  return std::any_of(completed_commands.begin(), completed_commands.end(),
                     [&](const StreamingCommand& c) { return c.file_path == file_path; });
}

// Returns copies of the commands first seen in this call. Content added later reaches the entry in
// active_commands, not these copies.
std::vector<StreamingCommand> RealTimeStreamingParser::process_chunk(const QString& chunk, int chunk_position) {
  static const QRegularExpression file_creation = make_regex(
      QString::fromUtf8(kVerbs) + "(" + QString::fromUtf8(kNameChars) + R"(\.[^\W_]{1,8}))", RegexFlag::IgnoreCase);
  static const QRegularExpression html_creation = typed_creation("html|web|sayfa", "html");
  static const QRegularExpression css_creation = typed_creation("css|style|stil", "css");
  static const QRegularExpression js_creation = typed_creation("javascript|js|script", "js|ts");
  // The lookarounds demand a whole name: in "app.json" the shorter "js" fails because "o" follows,
  // and "json" is taken; "main.css2" gives nothing.
  static const QRegularExpression file_mention = make_regex(
      R"((?<!\w)([\w\-./\\]+\.(?:html|css|js|py|json|md|txt|log|cfg|ini|yaml|yml|xml|csv|env|gitignore|dockerfile))(?!\w))",
      RegexFlag::IgnoreCase);

  std::vector<StreamingCommand> found;
  buffer += chunk;

  // Once the flag is up, later chunks skip the search and the message is not logged again.
  if (!should_stop) {
    // The buffer is searched, not the chunk alone, so a phrase split over two chunks is still
    // found.
    const QString upper = common::py_upper(buffer);
    for (const auto& phrase : stop_phrases) {
      if (upper.contains(common::py_upper(phrase))) {
        should_stop = true;
        spdlog::info("🛑 STOP PHRASE DETECTED: {}", common::to_utf8(phrase));
        break;
      }
    }
  }

  // Must come before the trim below, so that the chunk which pushes the buffer over its limit is
  // still searched with everything in front of it.
  sniff_tool_call(chunk_position, found);

  // Cutting to 2000 and not to 5000 leaves room for about 3000 more characters before the next
  // cut. Lengths are in code points, so no surrogate pair is split.
  if (common::cp_length(buffer) > 5000) buffer = common::cp_slice_from_end(buffer, 2000);

  // A search the engine gives up on (reported by the helper) yields nothing.
  auto add_creations = [&](const QRegularExpression& re, double confidence) {
    for (const auto& m : common::re_find_all(re, buffer, u"the streamed reply").matches) {
      const QString name = common::py_strip_chars(m.captured(1), QStringLiteral("*`[]"));
      // The buffer is searched again with each chunk, so the same phrase matches repeatedly; the
      // lookup in the active commands keeps it from being added each time. The position passed is
      // the start of the whole phrase, not of the name.
      if (!_is_valid_filename(name, buffer, m.capturedStart()) || find_active(name)) continue;
      active_commands.push_back({CommandType::CREATE, name, QString(), confidence, chunk_position});
      found.push_back(active_commands.back());
    }
  };
  // The order decides the confidence: a name keeps the value of the first search that finds it, as
  // later ones skip active names.
  add_creations(file_creation, 0.8);
  add_creations(html_creation, 0.9);
  add_creations(css_creation, 0.9);
  add_creations(js_creation, 0.9);

  for (const auto& m : common::re_find_all(file_mention, buffer, u"the streamed reply").matches) {
    const QString name = m.captured(1);
    // Mentions are also checked against the completed commands, so talking about a finished file
    // does not open it again.
    if (!_is_valid_filename(name, buffer, m.capturedStart()) || find_active(name) || is_completed(name)) continue;
    active_commands.push_back({CommandType::CREATE, name, QString(), 0.6, chunk_position});
    found.push_back(active_commands.back());
  }
  return found;
}

void RealTimeStreamingParser::sniff_tool_call(int chunk_position, std::vector<StreamingCommand>& found) {
  const QStringView text(buffer);
  std::optional<OpenerMatch> call;
  // The first whole opener in the buffer decides the tool; one whose ">" has not arrived does not
  // match and is tried again with the next chunk.
  for (qsizetype q = text.indexOf(u'<'); q >= 0 && !call; q = text.indexOf(u'<', q + 1)) call = match_call_opener(text, q);
  if (!call) return;
  const QString tool = common::py_upper(call->name.of(text).toString());

  // Every parameter opener of the buffer; its value runs to the next
  // "</parameter>" (exact letters), and one without it is skipped.
  ToolParams params;
  for (qsizetype q = text.indexOf(u'<'); q >= 0; q = text.indexOf(u'<', q + 1)) {
    const auto opener = match_parameter_opener(text, q);
    if (!opener) continue;
    // The loop goes on at q + 1, which is the character right behind the opener. Stepping over the
    // opener keeps a "<" inside its quoted name from being read as a new one.
    q = opener->end - 1;
    const qsizetype close = text.indexOf(QLatin1String("</parameter>"), opener->end);
    if (close < 0) continue;
    QString value = strip_view(text.mid(opener->end, close - opener->end)).toString();
    if (value.startsWith(QLatin1String("[BASE64:"))) {
      // The prefix is 8 characters long and the last character is the closing bracket:
      // "[BASE64:QUJD]" has 13, so 4 are taken from offset 8. The lower limit of 0 matters for a
      // value that is just the prefix, where -1 would mean "to the end". If decoding fails, the
      // raw text stays.
      if (auto decoded = decode_base64_text(QStringView(value).mid(8, std::max<qsizetype>(value.size() - 9, 0)))) {
        value = *decoded;
      }
    }
    params.set(opener->name.of(text).toString(), value);
  }

  if (tool == tools::WRITE_FILE) {
    // The path alone is enough to open the command, and a path that is already active is not
    // reported again.
    const auto path = params.get("file_path");
    if (path && !find_active(*path)) {
      active_commands.push_back({CommandType::CREATE, *path, params.value("content"), 1.0, chunk_position});
      found.push_back(active_commands.back());
    }
  } else if (tool == tools::ASK_USER_OPTION) {
    // A question is handed to the caller and not kept in active_commands. The tool's name stands
    // in place of a file path, and question and options travel together as the content.
    if (const auto question = params.get("question")) {
      found.push_back({CommandType::INTERACTIVE, "ask_user_option",
                       "Q:" + *question + "\nOPTS:" + params.value("options"), 1.0, chunk_position});
    }
  }
}

// Judges first where the name stands in the text, then how it is built. An empty text or a
// negative position skips the first part.
bool RealTimeStreamingParser::_is_valid_filename(const QString& name, const QString& text, qsizetype position) const {
  static const QRegularExpression plain_name = make_regex(R"([\w\-./]+\.[^\W_]{1,8})");
  if (name.isEmpty()) return false;
  if (!text.isEmpty() && position >= 0) {
    const QString before = text.left(position);
    // An odd number of fences in front means that a code block is still open, and names inside
    // code are not announcements.
    if (before.count(QLatin1String("```")) % 2 == 1) return false;
    const qsizetype lt = before.lastIndexOf(u'<');
    const qsizetype gt = before.lastIndexOf(u'>');
    // The name sits inside a tag when the last "<" before it has no ">" behind it yet and one
    // follows later, as in <link href="main.css">. If neither bracket occurs, both positions are
    // -1 and the test does not apply.
    if (lt > gt && text.indexOf(u'>', position) >= 0) return false;
  }

  QString clean = common::py_strip_chars(name, QStringLiteral("*`[](){}<>"));
  clean.replace(u'\\', u'/');
  // A double slash marks a web address or an empty path component.
  if (clean.isEmpty() || clean.contains(QLatin1String("//"))) return false;
  const QStringList parts = clean.split(u'/');
  // Relative steps are refused, so "./app.js" and "../app.js" both fail while "src/app.js" passes
  // this test.
  if (parts.isEmpty() || parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral(".."))) return false;
  if (!parts.last().contains(u'.')) return false;

  static const QSet<QString> loose_extensions{"txt", "log", "cfg", "ini", "yaml", "yml",
                                              "xml", "csv", "env", "gitignore", "dockerfile"};
  static const QString forbidden_chars = QStringLiteral("<>:|?*\"");
  const bool has_forbidden_char =
      std::any_of(clean.begin(), clean.end(), [](QChar c) { return forbidden_chars.contains(c); });
  // These extensions skip the product names and forbidden parts below: "data-export.csv" is
  // accepted here, whereas "data-export.js" goes on and fails on "data-".
  if (loose_extensions.contains(extension_after_last_dot(clean))) {
    return common::cp_length(clean) > 1 && !has_forbidden_char;
  }

  const QString last = common::py_lower(parts.last());
  // The stem ends at the first dot, so "react.config.js" is looked up as "react" and refused. The
  // earlier test for a dot in the last component guarantees that there is one.
  if (technology_names().contains(last.left(last.indexOf(u'.')))) return false;

  static const QStringList forbidden_parts{"<", ">", "=", "style=", "class=", "id=", "href=", "src=", "var(",
                                           "--", "color:", "font-", "text-", "bg-", "data-", "aria-", "role=",
                                           "alt=", "title=", "http", "https://", "www.", ".com", ".org", ".net",
                                           "placeholder"};
  const QString lower = common::py_lower(clean);
  // The parts are looked for anywhere in the path, directories included.
  if (has_forbidden_char ||
      std::any_of(forbidden_parts.begin(), forbidden_parts.end(), [&](const QString& p) { return lower.contains(p); })) {
    return false;
  }
  return common::re_fullmatch(plain_name, clean, u"a file name in the streamed reply");
}

// Adds to the content already there, so passing the same piece twice stores it twice. False means
// either that no such command is active or that the piece was refused; in both cases nothing
// changes.
bool RealTimeStreamingParser::update_command_content(const QString& file_path, const QString& content) {
  StreamingCommand* command = find_active(file_path);
  if (!command) return false;
  const QString ext = extension_after_last_dot(file_path);
  const bool js = ext == QLatin1String("js");
  const bool css = ext == QLatin1String("css");
  // The checks see the piece alone, not what was gathered before, so a short piece with fewer than
  // three indicators gets through. Extensions other than js and css are not checked.
  if (js && looks_like_css(content)) return false;
  if (css && looks_like_script(content)) return false;
  if ((css || js) && looks_like_markup(content)) return false;
  command->content += content;
  return true;
}

// Empty text can mean an unknown path as well as a command without content so far.
QString RealTimeStreamingParser::get_command_content(const QString& file_path) const {
  const StreamingCommand* command = find_active(file_path);
  return command ? command->content : QString();
}

std::optional<StreamingCommand> RealTimeStreamingParser::complete_command(const QString& file_path) {
  auto it = std::find_if(active_commands.begin(), active_commands.end(),
                         [&](const StreamingCommand& c) { return c.file_path == file_path; });
  if (it == active_commands.end()) return std::nullopt;
  // The copy must be taken before the erase, which makes the iterator invalid.
  StreamingCommand command = *it;
  active_commands.erase(it);
  completed_commands.push_back(command);
  return command;
}

// Returns a snapshot; changing it does not touch the parser's own list.
std::vector<StreamingCommand> RealTimeStreamingParser::get_pending_commands() const { return active_commands; }

// With both lists empty, a path reported before can be reported again.
void RealTimeStreamingParser::reset() {
  active_commands.clear();
  completed_commands.clear();
  buffer.clear();
}

}  // namespace zelo::protocol
