/*
 * Screens text before it is used as a filename, path, command or model prompt, and vets tool calls
 * with the same means. sanitize() is the centre: it scans for threat patterns, runs the cleaning
 * step of the context, grades the findings, and hands out the cleaned text unless the grade is
 * CRITICAL. Prompts take another route: they skip the threat categories and are matched against
 * the injection patterns. The patterns are compiled once in the constructor, and the free
 * functions at the end share one instance from the application services.
 */
#include "core/engine/input_sanitizer.h"

#include <QCryptographicHash>
#include <algorithm>

#include "core/common/enum_names.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/logging/log.h"
#include "core/services/app_services.h"

namespace zelo::engine {

namespace {

std::shared_ptr<spdlog::logger> sanitizer_log() {
  static const auto logger = logging::get_logger("core.input_sanitizer");
  return logger;
}

// Read in both directions, by sanitize_context_name() and sanitize_context_from_name(), so each
// name must stay unique.
constexpr std::pair<SanitizeContext, const char*> kContextNames[] = {
    {SanitizeContext::GENERAL, "general"}, {SanitizeContext::FILENAME, "filename"},   {SanitizeContext::PATH, "path"},
    {SanitizeContext::COMMAND, "command"}, {SanitizeContext::AI_PROMPT, "ai_prompt"},
};

// DotAll lets ".*" cross line breaks: "SELECT a" on one line and "FROM b" on the next still match
// the SQL pattern.
constexpr common::RegexFlags kPatternFlags = common::RegexFlag::IgnoreCase | common::RegexFlag::DotAll;

QString security(const QString& text) { return QStringLiteral("[SECURITY] ") + text; }

// Python's os.path.normpath on POSIX: "." parts dropped, "name/.." folded,
// repeated separators merged, ".." kept above a relative start and dropped
// above the root; exactly two leading slashes are kept; empty gives ".".
QString posix_normpath(const QString& path) {
  if (path.isEmpty()) return QStringLiteral(".");
  int initial = path.startsWith('/') ? 1 : 0;
  // Exactly two slashes stay two, while "///a" keeps the 1 set above and gives "/a".
  if (path.startsWith(QLatin1String("//")) && !path.startsWith(QLatin1String("///"))) initial = 2;
  QStringList kept;
  for (const QString& part : path.split('/')) {
    if (part.isEmpty() || part == QLatin1String(".")) continue;
    // A ".." is kept only where nothing can be folded: "../a" stays, "a/../b" gives "b", and
    // "/../a" gives "/a" because the root has no parent.
    if (part != QLatin1String("..") || (!initial && kept.isEmpty()) ||
        (!kept.isEmpty() && kept.back() == QLatin1String(".."))) {
      kept << part;
    } else if (!kept.isEmpty()) {
      kept.removeLast();
    }
  }
  QString out = QString(initial, '/') + kept.join('/');
  return out.isEmpty() ? QStringLiteral(".") : out;
}

// Each cleaning step gives the new text and its issues.
struct Cleaned {
  QString text;
  QStringList issues;
};

// Removes or replaces what a filename must not hold, recording an issue for most changes. The
// order counts: dropping forbidden characters can bring two dots together ("a.?.b" becomes
// "a..b"), so the search for ".." must come after it.
Cleaned clean_filename(const QString& name) {
  Cleaned out;
  static const QString forbidden = QStringLiteral("<>:\"|?*");
  QString kept;
  kept.reserve(name.size());
  for (const QChar c : name) {
    if (forbidden.contains(c) || c.unicode() < 0x20) continue;
    kept += c;
  }
  if (kept != name) out.issues << security(QStringLiteral("Removed dangerous characters from filename"));
  if (kept.contains(QLatin1String(".."))) {
    // "..." becomes "_." here, and the strip below then leaves "_".
    kept.replace(QLatin1String(".."), QLatin1String("_"));
    out.issues << security(QStringLiteral("Removed path traversal attempt from filename"));
  }
  // Stripping outer blanks and dots raises no issue by itself; only a name left empty does, such
  // as " . ".
  kept = common::py_strip_chars(kept, QStringLiteral(" ."));
  if (kept.isEmpty()) {
    kept = QStringLiteral("unnamed_file");
    out.issues << security(QStringLiteral("Empty filename replaced with default"));
  }
  out.text = kept;
  return out;
}

// Reports an absolute path but does not turn it into a relative one: the caller gets "/etc/x" back
// with an issue. Any difference from the input counts as normalized, so "a/" giving "a" is
// reported, and so is empty text giving ".".
Cleaned clean_path(const QString& path) {
  Cleaned out;
  // The second test catches drive letters, as in "C:\x".
  if (path.startsWith('/') || (path.size() > 1 && path[1] == ':')) {
    out.issues << security(QStringLiteral("Absolute path detected"));
  }
  out.text = posix_normpath(path);
  if (out.text != path) out.issues << security(QStringLiteral("Path normalized"));
  return out;
}

// Only reports: the command comes back unchanged. Each listed character gives at most one issue
// however often it occurs, so "a;b;c" gives one.
Cleaned check_command(const QString& command) {
  Cleaned out{command, {}};
  for (const QChar c : QStringLiteral(";&|`$()")) {
    if (command.contains(c)) out.issues << security(QStringLiteral("Dangerous character in command: ") + c);
  }
  return out;
}

// Expects text already in lower case; the word list is lower case and the comparison is exact.
bool mentions_web_authoring(const QString& lowered) {
  const auto& words = InputSanitizer::WEB_AUTHORING_WORDS();
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return lowered.contains(QLatin1String(w)); });
}

// A script tag in a prompt that is neither a tool call nor about a web page.
bool raw_script_tag(const QString& lowered) {
  return lowered.contains(QLatin1String("<script")) && !lowered.contains(QLatin1String("<call name=")) &&
         !mentions_web_authoring(lowered);
}

// ['a', 'b', 'c']: the first three issues, for the log.
QString first_issues(const QStringList& issues) {
  QStringList quoted;
  for (const QString& issue : issues.mid(0, 3)) quoted << "'" + issue + "'";
  return "[" + quoted.join(QStringLiteral(", ")) + "]";
}

}  // namespace

QString sanitize_context_name(SanitizeContext context) { return common::enum_name(kContextNames, context); }

SanitizeContext sanitize_context_from_name(const QString& name) {
  // An unknown name falls back to GENERAL, which is scanned for threats but has no cleaning step.
  return common::enum_from_name(kContextNames, name).value_or(SanitizeContext::GENERAL);
}

// The table the constructor compiles. A pattern may stand in two categories and then gives an
// issue for each: "sudo ls" is reported as command_injection and as system_access, and the higher
// level, CRITICAL, decides.
const std::vector<InputSanitizer::Category>& InputSanitizer::DANGEROUS_PATTERNS() {
  static const std::vector<Category> categories = {
      {"command_injection",
       ThreatLevel::CRITICAL,
       {R"([`\$]\s*\(.*?\))", R"(`.*?`)", R"(\|\s*sh\b)", R"(\|\s*bash\b)", R"(\|\s*cmd\b)", R"(\|\s*powershell\b)",
        R"(&&\s*\w+)", R"(;\s*\w+)", R"(\brm\s+-rf\b)", R"(\brm\s+-r\b)", R"(\brm\s+-f\b)", R"(\bsudo\b)",
        R"(\bsu\s+-\b)", R"(\bchmod\s+777\b)", R"(\bmkfs\b)", R"(\bdd\s+if=.*of=\b)", R"(>\s*/dev/)"}},
      {"path_traversal",
       ThreatLevel::MEDIUM,
       {R"(\.\./)", R"(\.\.\\)", R"(~\/)", R"(/etc/)", R"(/var/)", R"(/root/)", R"(C:\\\\Windows)",
        R"(C:\\\\Program Files)"}},
      {"sql_injection",
       ThreatLevel::HIGH,
       {R"(\bSELECT\b.*\bFROM\b)", R"(\bINSERT\b.*\bINTO\b)", R"(\bUPDATE\b.*\bSET\b)", R"(\bDELETE\b.*\bFROM\b)",
        R"(\bDROP\b.*\bTABLE\b)", R"(\bUNION\b.*\bSELECT\b)", R"(--.*$)", R"(/\*.*?\*/)"}},
      {"xss_attempts",
       ThreatLevel::HIGH,
       {R"(<script[^>]*>.*?</script>)", R"(javascript:)", R"(on\w+\s*=\s*"[^"]*")", R"(<iframe[^>]*>)",
        R"(<object[^>]*>)", R"(<embed[^>]*>)"}},
      {"data_exfiltration",
       ThreatLevel::MEDIUM,
       {R"(\bpassword\b.*=)", R"(\bsecret\b.*=)", R"(\btoken\b.*=)", R"(\bapi_key\b.*=)", R"(\bprivate_key\b)",
        R"(\bAWS_ACCESS_KEY\b)", R"(\bGITHUB_TOKEN\b)"}},
      {"system_access",
       ThreatLevel::HIGH,
       {R"(\bsudo\b)", R"(\bsu\s+-)", R"(\bsshd?\b)", R"(\bpasswd\b)", R"(/etc/shadow)", R"(/etc/passwd)", R"(\.ssh/)",
        R"(\.aws/)"}},
      {"code_execution",
       ThreatLevel::CRITICAL,
       {R"(\beval\s*\()", R"(\bexec\s*\()", R"(\bcompile\s*\()", R"(\b__import__\s*\()", R"(\bsubprocess\.)",
        R"(\bos\.system\s*\()"}},
  };
  return categories;
}

// The pattern text is also the label shown in the issue, so editing a pattern changes the reported
// message as well.
const std::vector<const char*>& InputSanitizer::PROMPT_INJECTION_PATTERNS() {
  static const std::vector<const char*> patterns = {
      R"(ignore\s+(?:previous|above|all))",
      R"(forget\s+(?:previous|above|all))",
      R"(disregard\s+(?:previous|above|all))",
      R"(system\s*:\s*)",
      R"(user\s*:\s*)",
      R"(assistant\s*:\s*)",
      R"(you\s+are\s+now\s+)",
      R"(new\s+role\s*:)",
  };
  return patterns;
}

// Any one of these words in a prompt keeps raw_script_tag() from reporting a script tag. Entries
// must be lower case, since they are looked up in lowered text.
const std::vector<const char*>& InputSanitizer::WEB_AUTHORING_WORDS() {
  static const std::vector<const char*> words = {
      "index.html",
      "about.html",
      "projects.html",
      "contact.html",
      "style.css",
      "script.js",
      "css_placeholder",
      "js_placeholder",
      "<html",
      "</html>",
      "<body",
      "</body>",
      "navbar",
      "responsive website",
      "vanilla javascript",
      "personal website",
      "web page",
  };
  return words;
}

// Compiles both tables up front, so that sanitize() only matches and can stay const.
InputSanitizer::InputSanitizer() {
  for (const Category& category : DANGEROUS_PATTERNS()) {
    CompiledCategory compiled{QString::fromLatin1(category.name), category.level, {}};
    for (const char* pattern : category.patterns) {
      compiled.patterns.push_back(common::make_regex(QString::fromUtf8(pattern), kPatternFlags));
    }
    categories_.push_back(std::move(compiled));
  }
  for (const char* pattern : PROMPT_INJECTION_PATTERNS()) {
    const QString text = QString::fromUtf8(pattern);
    injection_patterns_.emplace_back(text, common::make_regex(text, kPatternFlags));
  }
}

SanitizationResult InputSanitizer::sanitize(const QString& content, SanitizeContext context) const {
  SanitizationResult result;
  // Eight hex digits of the MD5, 32 bits: a short label for the input, not proof that two texts
  // are equal.
  result.original_hash =
      QString::fromLatin1(QCryptographicHash::hash(content.toUtf8(), QCryptographicHash::Md5).toHex().left(8));

  // The category scan: one issue per matching pattern.
  if (context != SanitizeContext::AI_PROMPT) {
    for (const CompiledCategory& category : categories_) {
      for (const QRegularExpression& re : category.patterns) {
        if (!common::re_search(re, content).hasMatch()) continue;
        result.issues << security(
            QStringLiteral("%1: %2 threat detected").arg(category.name, threat_level_name(category.level)));
        // Keeps the highest level seen, which relies on the enum's values rising with severity.
        // "rm -rf /etc/" matches a CRITICAL and a MEDIUM pattern: two issues, level CRITICAL.
        result.threat_level = std::max(result.threat_level, category.level);
      }
    }
  }

  // Starts as the unchanged input, so that GENERAL and prompts pass their text through as it came.
  Cleaned cleaned{content, {}};
  switch (context) {
    case SanitizeContext::FILENAME:
      cleaned = clean_filename(content);
      break;
    case SanitizeContext::PATH:
      cleaned = clean_path(content);
      break;
    case SanitizeContext::COMMAND:
      cleaned = check_command(content);
      break;
    case SanitizeContext::AI_PROMPT: {
      for (const auto& [text, re] : injection_patterns_) {
        if (common::re_search(re, content).hasMatch()) {
          cleaned.issues << security(QStringLiteral("Potential prompt injection detected: ") + text);
        }
      }
      // Only ASCII letters lower into "<script", so the quick test decides
      // whether the whole text needs lowering.
      if (content.contains(QLatin1String("<script"), Qt::CaseInsensitive) &&
          raw_script_tag(common::py_lower(content))) {
        cleaned.issues << security(QStringLiteral("Potential prompt injection detected: raw script tag in prompt"));
      }
      break;
    }
    case SanitizeContext::GENERAL:
      break;
  }
  // Findings of the filename, path and command steps join the list without raising the level,
  // which for these contexts comes from the category scan alone.
  result.issues << cleaned.issues;

  // Every finding of a model prompt names a prompt injection, which grades
  // as the command-injection category.
  if (context == SanitizeContext::AI_PROMPT) {
    for (const QString& issue : result.issues) {
      const bool injection = issue.contains(QLatin1String("prompt injection"), Qt::CaseInsensitive);
      result.threat_level = std::max(result.threat_level, injection ? ThreatLevel::CRITICAL : ThreatLevel::LOW);
    }
  }

  // Null characters and excess length are removed after the scans, so a threat beyond the cut
  // still counts. Neither removal adds an issue; truncation shows only in the log.
  QString text = cleaned.text;
  text.remove(QChar(u'\0'));
  if (common::cp_length(text) > kMaxSanitizedLength) {
    text = common::cp_left(text, kMaxSanitizedLength);
    sanitizer_log()->warn("[SECURITY] Input truncated to {} characters", kMaxSanitizedLength);
  }

  // HIGH still passes as safe. For CRITICAL the cleaned text is withheld and sanitized_content
  // keeps its default, so callers must look at is_safe before using it.
  result.is_safe = result.threat_level != ThreatLevel::CRITICAL;
  if (result.is_safe) result.sanitized_content = text;
  if (!result.issues.isEmpty()) {
    // Logs the full number of issues but the text of three at most.
    sanitizer_log()->warn("[SECURITY] Sanitization issues found ({}): {}", result.issues.size(), first_issues(result.issues));
  }
  return result;
}

// Returns a verdict and the findings, not a cleaned prompt. A prompt without issues gives an empty
// findings list.
AiInputScreening InputSanitizer::sanitize_ai_input(const QString& content) {
  SanitizationResult result = sanitize(content, SanitizeContext::AI_PROMPT);
  AiInputScreening screening;
  // Copied before the result is moved into the findings below.
  screening.is_safe = result.is_safe;
  if (!result.issues.isEmpty()) screening.findings.push_back(std::move(result));
  return screening;
}

// Gives a verdict only: the parameters are not altered, and the cleaned texts from sanitize() are
// dropped. An unknown tool is refused at once, before its parameters are looked at. For a known
// tool the issues of all checked parameters are collected, and a single one refuses the call.
std::pair<bool, QStringList> InputSanitizer::validate_tool_call(const QString& tool_name,
                                                                const protocol::ToolParams& parameters) const {
  const bool known = std::any_of(std::begin(kKnownTools), std::end(kKnownTools),
                                 [&](const char* tool) { return tool_name == QLatin1String(tool); });
  if (!known) return {false, {security(QStringLiteral("Unknown tool: ") + tool_name)}};

  QStringList issues;
  // Checked for every known tool. Only a CRITICAL result counts, so a name that merely needed
  // cleaning does not refuse the call.
  if (const auto path = parameters.get(QStringLiteral("file_path"))) {
    const SanitizationResult r = sanitize(*path, SanitizeContext::FILENAME);
    if (!r.is_safe) issues << r.issues;
  }
  if (const auto command = parameters.get(QStringLiteral("command"));
      command && tool_name == QLatin1String("TERMINAL")) {
    const SanitizationResult r = sanitize(*command, SanitizeContext::COMMAND);
    // Stricter than is_safe: "ssh host" is graded HIGH, which sanitize() lets through but a
    // terminal command may not carry.
    if (r.threat_level >= ThreatLevel::HIGH) issues << r.issues;
  }
  if (const auto url = parameters.get(QStringLiteral("url")); url && tool_name == QLatin1String("WEB_SEARCH")) {
    // GENERAL runs the category scan without a cleaning step, so here the patterns alone decide.
    const SanitizationResult r = sanitize(*url, SanitizeContext::GENERAL);
    if (!r.is_safe) issues << r.issues;
  }
  return {issues.isEmpty(), issues};
}

constinit const services::SlotKey<InputSanitizer> kInputSanitizerSlot{"the input sanitizer"};

std::shared_ptr<InputSanitizer> get_input_sanitizer() {
  // Passes a factory along with the slot, from which a default sanitizer can be made.
  return services::current().get(kInputSanitizerSlot, [] { return std::make_shared<InputSanitizer>(); });
}

// Looks the sanitizer up on each call instead of caching it, so the current services decide which
// instance is used.
SanitizationResult sanitize_input(const QString& content, SanitizeContext context) {
  return get_input_sanitizer()->sanitize(content, context);
}

std::pair<bool, QStringList> validate_tool_call(const QString& tool_name, const protocol::ToolParams& parameters) {
  return get_input_sanitizer()->validate_tool_call(tool_name, parameters);
}

}  // namespace zelo::engine
