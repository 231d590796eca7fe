#include "core/completion/command_classification.h"

#include <QRegularExpression>
#include <array>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::completion {

using common::make_regex;
using common::RegexFlag;

namespace {

bool any_matches(const auto& patterns, const QString& text) {
  for (const QRegularExpression& re : patterns) {
    if (common::re_search(re, text).hasMatch()) return true;
  }
  return false;
}

QRegularExpression ci(const char* pattern) { return make_regex(QString::fromUtf8(pattern), RegexFlag::IgnoreCase); }

}  // namespace

bool _command_likely_mutates_workspace(const QString& command, config::HostPlatform platform) {
  static const std::array<QRegularExpression, 5> mutating{
      ci(R"(\b(?:set-content|add-content|out-file|new-item|mkdir|md|copy-item|move-item|rename-item|remove-item)"
         R"(|del|erase|copy|move|ren|mklink)\b)"),
      ci(R"(\btype\b\s+.+>)"),
      ci(R"((?:^|[;|])\s*echo\b.+>)"),
      ci(R"((?:^|[;|])\s*printf\b.+>)"),
      // A redirection into a file with an extension.
      ci(R"(>>?\s*["']?[^\s;|&<>"']+\.[a-z0-9]+(?=$|[\s;|&<>"']))"),
  };
  static const std::array<QRegularExpression, 8> packages{
      ci(R"(\bnpm\s+(?:install|update|uninstall)\b)"),
      ci(R"(\bpnpm\s+(?:add|install|update|remove)\b)"),
      ci(R"(\byarn\s+(?:add|install|remove|up)\b)"),
      ci(R"(\bpip\s+install\b)"),
      ci(R"(\bpoetry\s+add\b)"),
      ci(R"(\bcomposer\s+(?:require|remove|install|update)\b)"),
      ci(R"(\bgit\s+apply\b)"),
      ci(R"(\bpatch\b)"),
  };
  // bash verbs at a command position (start, after a separator or a pipe,
  // after sudo), and sed editing in place.
  static const std::array<QRegularExpression, 2> bash{
      ci(R"((?:^|[;|&(]\s*|\bsudo\s+)(?:cp|mv|rm|rmdir|touch|tee|ln)\b)"),
      ci(R"((?:^|[;|&(]\s*|\bsudo\s+)sed\b[^;|&]*\s(?:--in-place|-[a-hj-z]*i))"),
  };
  const QString text = common::py_lower(common::py_strip(command));
  if (text.isEmpty()) return false;
  if (any_matches(mutating, text) || any_matches(packages, text)) return true;
  return platform == config::HostPlatform::linux && any_matches(bash, text);
}

bool _command_looks_like_discovery_only(const QString& command) {
  static const std::array<QRegularExpression, 10> discovery{
      ci(R"(\bget-childitem\b)"), ci(R"((?:^|\s)dir(?:\s|$))"), ci(R"(\bls\b)"),
      ci(R"(\bfind\b.*-type\s+f\b)"), ci(R"(\bglob\b)"), ci(R"(\bwhere-object\b)"),
      ci(R"(\bselect-object\b)"), ci(R"(\bsort-object\b)"), ci(R"(\bget-location\b)"),
      ci(R"(\bpwd\b)"),
  };
  const QString text = common::py_lower(common::py_strip(command));
  if (text.isEmpty()) return false;
  return any_matches(discovery, text);
}

}  // namespace zelo::completion
